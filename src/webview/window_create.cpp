// Creating a window with its one web view (main thread).
#include "window_create.hpp"

#include <tuple>

#include "app_state.hpp"

namespace tavro::webview {

namespace {

// Injection at document start puts the source ahead of the page's own scripts, and the null lists
// exclude no address. The content manager takes a reference of its own, so the unref gives up only
// the creator's.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
  auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The local copy keeps the record alive to the end of this function. `destroyed` is set before the
// event goes out, so a listener that calls a window operation from here gets an error instead of a
// half-gone window, and a repeated destroy signal returns early.
void on_destroy(GtkWidget*, gpointer data) {
  std::shared_ptr<WindowRecord> record = *static_cast<std::shared_ptr<WindowRecord>*>(data);
  if (record->destroyed) return;
  record->destroyed = true;
  emit_window_event(*record, {WindowEventKind::Destroyed});
  GtkSettings* settings = gtk_settings_get_default();
  // GtkSettings outlives the window: handlers left on it would run later with the address of a
  // freed record.
  if (record->settings_theme_handler) g_signal_handler_disconnect(settings, record->settings_theme_handler);
  if (record->settings_dark_handler) g_signal_handler_disconnect(settings, record->settings_dark_handler);
  // Matches handlers by the raw record address. The destroy handler carries a shared_ptr as its
  // data, so it is not among them.
  g_signal_handlers_disconnect_by_data(record->window, record.get());
  g_signal_handlers_disconnect_by_data(record->view, record.get());
  record->listeners.clear();
  record->window = nullptr;
  record->view = nullptr;
  record->content = nullptr;
  forget_window(record);
}

// By the time of this event the window has its GdkWindow, so center_window can ask which monitor
// it is on. Clearing the flag limits this to the first map; hiding and showing the window does not
// centre it again.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  if (record.center_on_map) {
    record.center_on_map = false;
    (void)widget;
    center_window(record);
  }
  return FALSE;
}

std::string first_address(const WindowUrl& url) {
  if (url.kind == WindowUrl::Kind::External) return url.value;
  // Leading slashes go so that exactly one joins origin and path: `//a/b.html` and `a/b.html` give
  // the same address, and an empty path gives the origin followed by `/`.
  std::string path = url.value;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kLocalOrigin) + "/" + path;
}

void apply_min_size(GtkWindow* window, const std::optional<LogicalSize>& min) {
  if (!min) return;
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(min->width);
  hints.min_height = static_cast<int>(min->height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

}  // namespace

void center_window(WindowRecord& record) {
  GtkWindow* window = record.window;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // Before the window is realized there is no GdkWindow to locate, so the primary monitor stands
  // in. A display may name no primary, hence the fallback to the first; with no monitor at all the
  // window is left where it is.
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // A requested resize has not arrived yet, so gtk_window_get_size may still give the old size.
  // The target size is used now, and the flag makes on_configure centre once more when that size
  // is reached.
  if (record.pending_size) {
    std::tie(width, height) = *record.pending_size;
    record.center_when_sized = true;
  }
  // An 800x600 window in a 1920x1040 work area at (0, 40) goes to x = 560, y = 40 + 220 = 260.
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// The refusals all come before any widget is made, so an error leaves nothing to undo.
std::expected<WebviewWindow, std::string> create_window_on_main(const std::shared_ptr<AppState>& state,
                                                                WindowSettings settings) {
  if (state->queue->closed() || !state->web_context)
    return std::unexpected(std::string("event loop is gone"));
  if (settings.label.empty()) return std::unexpected(std::string("window label is empty"));
  {
    std::lock_guard guard(state->windows_lock);
    if (state->windows.contains(settings.label))
      return std::unexpected("a window with label `" + settings.label + "` already exists");
  }
  // Filled in before the handlers are connected: attach_window_events reads `drag_drop_handler` to
  // decide whether to listen for drops at all.
  auto record = std::make_shared<WindowRecord>();
  record->label = settings.label;
  record->app = state;
  record->drag_drop_handler = settings.drag_drop_handler;
  record->center_on_map = settings.center;

  auto* content = webkit_user_content_manager_new();
  if (state->context.config.global_script)
    for (const auto& script : state->context.global_scripts) add_top_frame_script(content, script);
  // Freezing comes after the layer's own scripts, which extend nothing shared.
  if (state->context.config.freeze_prototype)
    add_top_frame_script(content, "Object.freeze(Object.prototype);");
  // Added last, so with `freeze_prototype` on these scripts already find Object.prototype frozen.
  for (const auto& script : settings.init_scripts) add_top_frame_script(content, script);
  record->content = content;
  record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->web_context.get(),
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it now
  // The handlers go on before the first load below, whose failure or commit they have to see.
  attach_channel(state, record);
  attach_tls_trust(state, *record);
  attach_sandbox_watch(*record);

  record->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(record->window, settings.title.c_str());
  gtk_window_set_default_size(record->window, static_cast<int>(settings.inner_size.width),
                              static_cast<int>(settings.inner_size.height));
  apply_min_size(record->window, settings.min_inner_size);
  gtk_window_set_resizable(record->window, settings.resizable);
  gtk_window_set_decorated(record->window, settings.decorations);
  gtk_window_set_focus_on_map(record->window, settings.focused);
  gtk_container_add(GTK_CONTAINER(record->window), GTK_WIDGET(record->view));
  if (settings.maximized) gtk_window_maximize(record->window);

  {
    std::lock_guard guard(state->windows_lock);
    state->windows[record->label] = record;
  }
  // The closure owns a heap-allocated shared_ptr, deleted along with it. That reference keeps
  // valid the raw record pointers given to the window's other handlers.
  g_signal_connect_data(
      record->window, "destroy", G_CALLBACK(on_destroy), new std::shared_ptr<WindowRecord>(record),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<WindowRecord>*>(p); }, GConnectFlags{});
  g_signal_connect(record->window, "map-event", G_CALLBACK(on_map), record.get());
  attach_window_events(record);

  if (settings.settle_url) {
    // The caller's last word on the address; the engine has started meanwhile.
    try {
      settings.url = settings.settle_url();
    } catch (...) {
      // The address the settings gave stays.
    }
  }
  webkit_web_view_load_uri(record->view, first_address(settings.url).c_str());
  if (settings.focused) gtk_widget_grab_focus(GTK_WIDGET(record->view));
  if (settings.visible) {
    gtk_widget_show_all(GTK_WIDGET(record->window));
    if (settings.focused) gtk_window_present(record->window);
  } else {
    // Marks only the view as visible; its toplevel stays hidden until it is shown.
    gtk_widget_show(GTK_WIDGET(record->view));
  }
  return WebviewWindow(record, record->label);
}

}  // namespace tavro::webview
