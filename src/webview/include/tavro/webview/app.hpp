// The application: builder, run loop and the handle through which commands
// and other threads reach it.
//
// Threads: Builder, App::build and App::run on the main thread only. AppHandle
// is copyable and every method may be called from any thread unless it says
// otherwise; requests that touch GTK or WebKit are carried to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/context.hpp>
#include <tavro/webview/resolver.hpp>
#include <tavro/webview/runtime.hpp>
#include <tavro/webview/window.hpp>
#include <typeindex>

namespace tavro::webview {

struct AppState;       // the layer's shared state
struct InvokeRequest;  // tavro/webview/invoke.hpp

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}

  const AppContext& context() const;
  // The layer's own state (opaque outside the layer).
  const std::shared_ptr<AppState>& state_root() const noexcept { return m_state; }
  Runtime& runtime() const;

  // Managed state, looked up by type.
  template <typename T>
  void manage(std::shared_ptr<T> value) const {
    manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // Windows. create_window waits for the main thread when called elsewhere;
  // the window exists and is registered under its label when it returns.
  std::expected<WebviewWindow, std::string> create_window(WindowSettings settings) const;
  std::optional<WebviewWindow> get_webview_window(const std::string& label) const;
  std::vector<WebviewWindow> webview_windows() const;

  // Events: to every page's listeners and to in-process listeners.
  std::expected<void, std::string> emit(const std::string& event, const Json& payload) const;
  // As emit, with the payload given as JSON text that pages receive as written,
  // its key order kept; in-process listeners get it parsed. Text that is not
  // JSON is refused with "invalid event payload".
  std::expected<void, std::string> emit_json_text(const std::string& event,
                                                  const std::string& payload_json) const;
  void listen(const std::string& event, std::function<void(const Json&)> listener) const;

  // Main-thread requests. run_on_main queues `fn` (false when the loop is gone).
  bool run_on_main(std::function<void()> fn) const;
  // Runs `fn` on the main thread and waits for it (at once on the main thread);
  // fails with "event loop is gone" when it cannot run.
  template <typename F>
  auto run_on_main_sync(F&& fn) const -> std::expected<decltype(fn()), std::string>;

  // Asks the event loop to end with `code`; false when the request cannot be delivered.
  bool exit(int code) const;
  // The clean-up a forced exit runs before ending the process.
  void cleanup_before_exit() const;

 private:
  std::expected<void, std::string> emit_text(const std::string& event, std::string text,
                                             const Json& payload) const;
  void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;
  bool run_on_main_and_wait(std::function<void()> fn) const;
  std::shared_ptr<AppState> m_state;
};

template <typename F>
auto AppHandle::run_on_main_sync(F&& fn) const -> std::expected<decltype(fn()), std::string> {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    if (!run_on_main_and_wait([&] { fn(); })) return std::unexpected(std::string("event loop is gone"));
    return {};
  } else {
    std::optional<R> result;
    if (!run_on_main_and_wait([&] { result.emplace(fn()); }) || !result)
      return std::unexpected(std::string("event loop is gone"));
    return std::move(*result);
  }
}

// Called on the main thread after the permission check let the call through.
// Returns true when the handler knows the name (it then answers the resolver
// itself); false makes the layer reject with "Command " + name + " not found".
using InvokeHandler = std::function<bool(InvokeRequest& request, AppHandle& app)>;

// Setup hook: called once on the main thread when the loop starts, before any
// window exists. An error ends the process with the fatal report
// "Failed to setup app: error encountered during setup hook: " + text.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle& app)>;

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();
  AppHandle handle() const;
  // Owns the main thread until the event loop ends; returns the exit code.
  int run();

 private:
  friend class Builder;
  explicit App(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> m_state;
};

class Builder {
 public:
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Trusts the certificates in this PEM file besides the system store, for
  // the hosts they are valid for; an empty path trusts the system store only.
  Builder& trust_extra_ca(std::string pem_path);
  // Builds the application (GTK initialised, web context and scheme set up).
  std::expected<App, std::string> build(AppContext context);

 private:
  InvokeHandler m_invoke;
  SetupHook m_setup;
  std::string m_extra_ca;
};

}  // namespace tavro::webview
