// The application: builder, run loop, and the handle other code reaches it by.
#include <condition_variable>
#include <cstdio>
#include <tavro/webview/app.hpp>
#include <tavro/webview/fatal.hpp>
#include <thread>

#include "app_state.hpp"
#include "window_create.hpp"

namespace tavro::webview {

namespace {

// Wakes the waiting thread when the request ran or was dropped unrun: the
// guard lives inside the queued function and goes with it either way.
struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
};

struct WakeOnRelease {
  std::shared_ptr<Waiter> waiter;
  explicit WakeOnRelease(std::shared_ptr<Waiter> w) : waiter(std::move(w)) {}
  WakeOnRelease(const WakeOnRelease&) = delete;
  WakeOnRelease& operator=(const WakeOnRelease&) = delete;
  ~WakeOnRelease() {
    {
      std::lock_guard guard(waiter->lock);
      waiter->finished = true;
    }
    waiter->cv.notify_all();
  }
};

std::vector<std::shared_ptr<WindowRecord>> live_records(AppState& state) {
  std::lock_guard guard(state.windows_lock);
  std::vector<std::shared_ptr<WindowRecord>> out;
  for (auto& [label, record] : state.windows) out.push_back(record);
  return out;
}

unsigned default_workers() {
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

// ---- AppHandle

const AppContext& AppHandle::context() const {
  return m_state->context;
}
Runtime& AppHandle::runtime() const {
  return *m_state->runtime;
}

void AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard guard(m_state->managed_lock);
  m_state->managed.emplace(type, std::move(value));  // the first value of a type stays
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
  std::lock_guard guard(m_state->managed_lock);
  auto found = m_state->managed.find(type);
  return found == m_state->managed.end() ? nullptr : found->second;
}

std::expected<WebviewWindow, std::string> AppHandle::create_window(WindowSettings settings) const {
  if (on_main_thread()) return create_window_on_main(m_state, std::move(settings));
  auto state = m_state;
  auto created = run_on_main_sync([&] { return create_window_on_main(state, std::move(settings)); });
  if (!created) return std::unexpected(created.error());
  return std::move(*created);
}

std::optional<WebviewWindow> AppHandle::get_webview_window(const std::string& label) const {
  std::lock_guard guard(m_state->windows_lock);
  auto found = m_state->windows.find(label);
  if (found == m_state->windows.end()) return std::nullopt;
  return WebviewWindow(found->second, label);
}

std::vector<WebviewWindow> AppHandle::webview_windows() const {
  std::vector<WebviewWindow> out;
  for (auto& record : live_records(*m_state)) out.emplace_back(record, record->label);
  return out;
}

bool AppHandle::run_on_main(std::function<void()> fn) const {
  return m_state->queue->push(std::move(fn));
}

bool AppHandle::run_on_main_and_wait(std::function<void()> fn) const {
  if (on_main_thread()) {
    fn();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  auto wake = std::make_shared<WakeOnRelease>(waiter);
  // `fn` refers to the caller's frame, which stays until the wake-up below.
  const bool queued = m_state->queue->push([&fn, wake = std::move(wake)]() mutable {
    fn();
    std::lock_guard guard(wake->waiter->lock);
    wake->waiter->ran = true;
  });
  if (!queued) return false;
  std::unique_lock guard(waiter->lock);
  waiter->cv.wait(guard, [&] { return waiter->finished; });
  return waiter->ran;
}

bool AppHandle::exit(int code) const {
  m_state->exit_code.store(code);
  m_state->exit_requested.store(true);
  return quit_loop(m_state);
}

void AppHandle::cleanup_before_exit() const {
  // The process ends right after this, on whatever thread asked: what can be
  // done safely from any thread is to hand on what is still buffered.
  std::fflush(nullptr);
}

// ---- App

App::App(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const {
  return AppHandle(m_state);
}

int App::run() {
  AppState& state = *m_state;
  state.loop = g_main_loop_new(nullptr, FALSE);
  if (state.setup && !state.setup_done) {
    state.setup_done = true;
    AppHandle app(m_state);
    std::expected<void, std::string> outcome;
    try {
      outcome = state.setup(app);
    } catch (const std::exception& error) {
      outcome = std::unexpected(std::string(error.what()));
    }
    if (!outcome) fatal("Failed to setup app: error encountered during setup hook: " + outcome.error());
  }
  if (!state.exit_requested.load()) g_main_loop_run(state.loop);

  // Windows still open go now, while the loop's objects are all there.
  for (auto& record : live_records(state))
    if (record->window && !record->destroyed) gtk_widget_destroy(GTK_WIDGET(record->window));
  state.queue->close();
  // Let the web context's last signals and idle sources run out.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(state.loop);
  state.loop = nullptr;
  // The last reference to the state may go on any thread (a task or a
  // detached thread holding a handle): WebKit objects go here, on the main thread.
  state.web_context = {};
  state.extra_ca.clear();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return state.exit_code.load();
}

// ---- Builder

Builder& Builder::invoke_handler(InvokeHandler handler) {
  m_invoke = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  m_setup = std::move(hook);
  return *this;
}

Builder& Builder::trust_extra_ca(std::string pem_path) {
  m_extra_ca = std::move(pem_path);
  return *this;
}

std::expected<App, std::string> Builder::build(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  mark_main_thread();

  auto state = std::make_shared<AppState>();
  state->context = std::move(context);
  state->invoke = std::move(m_invoke);
  state->setup = std::move(m_setup);
  state->runtime = std::make_unique<Runtime>(default_workers(), 16);

  if (!m_extra_ca.empty()) {
    GErrorPtr error;
    GList* list = g_tls_certificate_list_new_from_file(m_extra_ca.c_str(), error.out());
    if (error) return std::unexpected("cannot read the extra CA " + m_extra_ca + ": " + error.get()->message);
    for (GList* item = list; item; item = item->next)
      state->extra_ca.push_back(GObjectRef<GTlsCertificate>::adopt(G_TLS_CERTIFICATE(item->data)));
    g_list_free(list);
    if (state->extra_ca.empty()) return std::unexpected("no certificate in the extra CA " + m_extra_ca);
  }

  state->web_context = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
  enable_sandbox(state->web_context.get());
  register_asset_scheme(state);
  register_channel_scheme(state);
  apply_default_icon(state->context.default_window_icon);
  return App(std::move(state));
}

// ---- Loop and registry helpers (main thread unless said otherwise)

void forget_window(const std::shared_ptr<WindowRecord>& record) {
  auto state = record->app.lock();
  if (!state) return;
  bool last = false;
  {
    std::lock_guard guard(state->windows_lock);
    auto found = state->windows.find(record->label);
    if (found != state->windows.end() && found->second == record) state->windows.erase(found);
    last = state->windows.empty();
  }
  // The application ends with its last window, as a desktop program does.
  if (last) quit_loop(state);
}

bool quit_loop(const std::shared_ptr<AppState>& state) {
  if (on_main_thread()) {
    if (state->loop) g_main_loop_quit(state->loop);
    return true;
  }
  std::weak_ptr<AppState> weak = state;
  return state->queue->push([weak] {
    if (auto live = weak.lock(); live && live->loop) g_main_loop_quit(live->loop);
  });
}

}  // namespace tavro::webview
