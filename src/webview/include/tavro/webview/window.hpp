// Windows and their web views. A window and its one web view share a label.
//
// WebviewWindow is a small copyable handle (label + weak reference). Its
// methods may be called from any thread: on the main thread they act at once;
// from another thread the request is carried to the main thread and the caller
// waits for its result, so requests of one thread reach the event loop in the
// order they were made. Once the window is gone every request fails with
// "window not found".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/context.hpp>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace tavro::webview {

class AppHandle;
struct WindowRecord;  // the layer's per-window state (main thread only)

// Where a window's web view goes first.
struct WindowUrl {
  enum class Kind { External, App };
  Kind kind = Kind::App;
  std::string value;  // External: an absolute URL (serialized); App: an asset path such as "index.html"
  static WindowUrl external(std::string href) { return {Kind::External, std::move(href)}; }
  static WindowUrl app(std::string path) { return {Kind::App, std::move(path)}; }
};

struct WindowSettings {
  std::string label;
  WindowUrl url = WindowUrl::app("index.html");
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool resizable = true;
  bool center = false;
  // The layer's own drag-and-drop handling. Off: drops reach the page as
  // ordinary HTML drag and drop and the layer reports no drag-and-drop events.
  bool drag_drop_handler = true;
  // Run at document start of every top-frame document, before any page script; never in sub-frames.
  std::vector<std::string> init_scripts;
  // Set: asked once, on the main thread, once the web view exists and before
  // its first load and before the window shows; what it gives replaces `url`
  // (a throw keeps `url`). A caller whose address is still being worked out
  // on another thread waits here, while the engine's own start has begun.
  std::function<WindowUrl()> settle_url;
};

enum class WindowEventKind {
  FocusGained,
  FocusLost,
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  ScaleFactorChanged,
  ThemeChanged,
  DragDrop,
};

struct WindowEvent {
  WindowEventKind kind;
  LogicalSize size{};  // Resized
  int x = 0, y = 0;    // Moved
};

enum class Switch { Off, On };

class WebviewWindow {
 public:
  WebviewWindow() = default;
  WebviewWindow(std::shared_ptr<WindowRecord> record, std::string label);

  const std::string& label() const noexcept { return m_label; }
  AppHandle app() const;

  // Web view
  std::expected<std::string, std::string> url() const;  // current top-level address
  // The number of the top-frame document the view shows now: it grows with
  // every committed top-frame load.
  std::expected<std::uint64_t, std::string> document_number() const;
  std::expected<void, std::string> navigate(const std::string& href) const;
  // Cookies, storage and caches. Off the main thread it returns when done; on
  // it, it returns at once and a navigate() asked for meanwhile waits for it.
  std::expected<void, std::string> clear_all_browsing_data() const;
  // Runs `fn` with the platform web view on the main thread (queued; returns
  // false when the window is gone). Used for handlers of the web view's own signals.
  bool with_webview(std::function<void(WebKitWebView*)> fn) const;

  // Window
  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> set_focus() const;
  std::expected<void, std::string> close() const;
  std::expected<void, std::string> set_size(LogicalSize size) const;  // inner size
  std::expected<void, std::string> center() const;
  std::expected<void, std::string> maximize() const;
  std::expected<void, std::string> unmaximize() const;
  std::expected<void, std::string> set_fullscreen(Switch on) const;
  std::expected<void, std::string> set_decorations(Switch on) const;
  std::expected<void, std::string> set_title(const std::string& title) const;

  // Queries
  std::expected<std::string, std::string> title() const;
  std::expected<LogicalSize, std::string> inner_size() const;
  std::expected<bool, std::string> is_maximized() const;
  std::expected<bool, std::string> is_fullscreen() const;
  std::expected<bool, std::string> is_decorated() const;
  std::expected<bool, std::string> is_visible() const;
  std::expected<bool, std::string> is_focused() const;

  // Window-event listener, called on the main thread; kept until the window is gone.
  std::expected<void, std::string> on_window_event(std::function<void(const WindowEvent&)> listener) const;

 private:
  std::weak_ptr<WindowRecord> m_record;
  std::string m_label;
};

}  // namespace tavro::webview
