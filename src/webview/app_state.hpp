// The layer's shared state behind AppHandle, and the per-window record.
// Members marked "main thread" are touched on the main thread only; the rest
// say which lock guards them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tavro/handle.hpp>
#include <tavro/webview/app.hpp>
#include <typeindex>
#include <utility>
#include <vector>

#include "main_queue.hpp"

namespace tavro::webview {

struct WindowRecord {
  std::string label;
  std::weak_ptr<AppState> app;
  // Main thread only from here on.
  GtkWindow* window = nullptr;  // owned by GTK until its "destroy"
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool destroyed = false;
  std::uint64_t document = 0;  // counts committed top-frame loads
  int last_width = -1, last_height = -1, last_x = INT32_MIN, last_y = INT32_MIN;
  bool center_on_map = false;
  // A size asked for that the window has not reached yet, and whether a
  // centring asked for meanwhile must be done again once it has.
  std::optional<std::pair<int, int>> pending_size;
  bool center_when_sized = false;
  // Clearings of browsing data not yet ended, and the load that waits for them.
  int clears_in_flight = 0;
  std::optional<std::string> deferred_load;
  bool drag_drop_handler = true;
  gulong settings_theme_handler = 0, settings_dark_handler = 0;
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  // Events the current top-frame document listens to (name -> listener ids).
  std::map<std::string, std::set<std::uint64_t>> page_listening;
  std::uint64_t next_page_listener = 1;
  // Where this window's relay sends a large payload ahead of its call (a
  // secret of 128 random bits; empty: nowhere), and the payload sent last,
  // kept until its call takes it, the next one comes or a new document commits.
  std::string upload_address;
  struct Upload {
    std::string id;
    std::string body;  // UTF-8 text, or bytes
  };
  std::optional<Upload> upload;
};

struct AppState {
  AppContext context;
  InvokeHandler invoke;
  SetupHook setup;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  std::unique_ptr<Runtime> runtime;

  // Main thread only.
  GObjectRef<WebKitWebContext> web_context;
  GMainLoop* loop = nullptr;
  std::vector<GObjectRef<GTlsCertificate>> extra_ca;  // empty: system store only
  std::set<std::string> tls_allowed;                  // hosts already let through once
  std::set<std::string> tls_reloaded;                 // hosts whose dropped load went again
  bool setup_done = false;

  std::atomic<int> exit_code{0};
  std::atomic<bool> exit_requested{false};

  std::mutex windows_lock;  // guards `windows` (records themselves: main thread)
  std::map<std::string, std::shared_ptr<WindowRecord>> windows;

  std::mutex managed_lock;
  std::map<std::type_index, std::shared_ptr<void>> managed;

  std::mutex listeners_lock;
  std::multimap<std::string, std::function<void(const Json&)>> event_listeners;
};

// The scheme and host of the application's local origin.
inline constexpr const char* kLocalScheme = "tavro";
inline constexpr const char* kLocalOrigin = "tavro://localhost";
// The isolated script world that carries the command channel, and its handler.
inline constexpr const char* kChannelWorld = "tavro-channel";
inline constexpr const char* kChannelHandler = "tavro";
// The scheme of each window's upload address (see channel_relay_script).
inline constexpr const char* kChannelScheme = "tavro-ipc";

// Main thread: set-up pieces of the application and its windows.
void register_asset_scheme(const std::shared_ptr<AppState>& state);
void register_channel_scheme(const std::shared_ptr<AppState>& state);
void attach_channel(const std::shared_ptr<AppState>& state, const std::shared_ptr<WindowRecord>& record);
void attach_tls_trust(const std::shared_ptr<AppState>& state, WindowRecord& record);
void attach_window_events(const std::shared_ptr<WindowRecord>& record);
void emit_window_event(WindowRecord& record, const WindowEvent& event);
// The relay of one window, which sends large payloads ahead to `upload_address`
// (none when empty).
std::string channel_relay_script(std::string_view upload_address);
// Main thread: makes `icon` the default of every window without its own.
void apply_default_icon(const Icon& icon);
// Main thread: delivers an event (JSON text of {event, payload}) to a page.
void deliver_page_event(WindowRecord& record, const std::string& text);
// Main thread: the record is gone from the registry; ends the loop after the last one.
void forget_window(const std::shared_ptr<WindowRecord>& record);
// Any thread: asks the loop to end (main thread does it itself).
bool quit_loop(const std::shared_ptr<AppState>& state);
// Main thread: web content of `context` runs sandboxed; before its first web view.
void enable_sandbox(WebKitWebContext* context);
// Main thread: a web view whose sandbox fails to start ends the process with a line saying so.
void attach_sandbox_watch(WindowRecord& record);

}  // namespace tavro::webview
