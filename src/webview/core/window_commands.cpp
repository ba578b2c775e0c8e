// Windows: read-only queries, and the one change the core set allows, the
// maximize toggle of the caller's own window. Every other change of a window
// goes through the application's own window-control command.
#include <gdk/gdkx.h>

#include "core_set.hpp"
#include "window_access.hpp"

namespace tavro::webview::core {

namespace {

using Query = Json (*)(WindowRecord& record);

CoreCommand query(Query read) {
  return [read](InvokeRequest& request, AppHandle& app) {
    auto record = target_record(request, app);
    if (!record) return request.resolver.reject("window not found");
    request.resolver.resolve(read(*record));
  };
}

GdkWindow* gdk_of(WindowRecord& record) {
  return gtk_widget_get_window(GTK_WIDGET(record.window));
}

GdkWindowState state_of(WindowRecord& record) {
  GdkWindow* window = gdk_of(record);
  return window ? gdk_window_get_state(window) : GdkWindowState(0);
}

CoreCommand state_flag(GdkWindowState flag) {
  return [flag](InvokeRequest& request, AppHandle& app) {
    auto record = target_record(request, app);
    if (!record) return request.resolver.reject("window not found");
    request.resolver.resolve((state_of(*record) & flag) != 0);
  };
}

Json position(int x, int y) {
  return {{"x", x}, {"y", y}};
}
Json size(int width, int height) {
  return {{"width", width}, {"height", height}};
}

Json inner_position(WindowRecord& record) {
  int x = 0, y = 0;
  if (GdkWindow* window = gdk_of(record)) gdk_window_get_origin(window, &x, &y);
  return position(x, y);
}

GdkRectangle frame_of(WindowRecord& record) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* window = gdk_of(record)) gdk_window_get_frame_extents(window, &frame);
  return frame;
}

Json outer_position(WindowRecord& record) {
  auto frame = frame_of(record);
  return position(frame.x, frame.y);
}

Json inner_size(WindowRecord& record) {
  int width = 0, height = 0;
  gtk_window_get_size(record.window, &width, &height);
  return size(width, height);
}

Json outer_size(WindowRecord& record) {
  auto frame = frame_of(record);
  if (frame.width == 0) return inner_size(record);
  return size(frame.width, frame.height);
}

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"position", position(geometry.x, geometry.y)},
          {"size", size(geometry.width, geometry.height)},
          {"work_area", {{"position", position(work.x, work.y)}, {"size", size(work.width, work.height)}}},
          {"scale_factor", gdk_monitor_get_scale_factor(monitor)}};
}

GdkDisplay* display_of(WindowRecord& record) {
  return gtk_widget_get_display(GTK_WIDGET(record.window));
}

Json current_monitor(WindowRecord& record) {
  GdkWindow* window = gdk_of(record);
  return window ? monitor_json(gdk_display_get_monitor_at_window(display_of(record), window)) : Json(nullptr);
}

Json primary_monitor(WindowRecord& record) {
  GdkDisplay* display = display_of(record);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  return monitor_json(primary);
}

Json available_monitors(WindowRecord& record) {
  GdkDisplay* display = display_of(record);
  Json list = Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return list;
}

void monitor_from_point(InvokeRequest& request, AppHandle& app) {
  auto record = target_record(request, app);
  if (!record) return request.resolver.reject("window not found");
  auto x = number_arg(request, "x"), y = number_arg(request, "y");
  if (!x || !y) return request.resolver.reject("invalid point");
  GdkDisplay* display = display_of(*record);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    if (*x >= geometry.x && *x < geometry.x + geometry.width && *y >= geometry.y &&
        *y < geometry.y + geometry.height)
      return request.resolver.resolve(monitor_json(monitor));
  }
  request.resolver.resolve(nullptr);
}

Json cursor_position(WindowRecord& record) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(record));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  return position(x, y);
}

Json theme(WindowRecord& record) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(record.window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  GCharPtr owned(name);
  const std::string theme_name = name ? name : "";
  const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

void x11_window_id(InvokeRequest& request, AppHandle& app) {
  auto record = target_record(request, app);
  if (!record) return request.resolver.reject("window not found");
  GdkWindow* window = gdk_of(*record);
  if (!window || !GDK_IS_X11_WINDOW(window)) return request.resolver.reject("not an X11 window");
  request.resolver.resolve(static_cast<std::uint64_t>(GDK_WINDOW_XID(window)));
}

Json x11_display(WindowRecord& record) {
  GdkDisplay* display = display_of(record);
  if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_display_get_name(display);
}

void list(InvokeRequest& request, AppHandle& app) {
  Json labels = Json::array();
  for (auto& record : all_records(app)) labels.push_back(record->label);
  request.resolver.resolve(std::move(labels));
}

// The caller's own window only: one page never toggles another window.
void toggle_maximize(InvokeRequest& request, AppHandle&) {
  auto maximized = request.webview.is_maximized();
  if (!maximized) return request.resolver.reject(maximized.error());
  settle(request.resolver, *maximized ? request.webview.unmaximize() : request.webview.maximize());
}

}  // namespace

void add_window_commands(CoreTable& table) {
  table.emplace("core.window.list", list);
  table.emplace("core.window.scale_factor", query([](WindowRecord& r) {
                  return Json(gtk_widget_get_scale_factor(GTK_WIDGET(r.window)));
                }));
  table.emplace("core.window.inner_position", query(inner_position));
  table.emplace("core.window.outer_position", query(outer_position));
  table.emplace("core.window.inner_size", query(inner_size));
  table.emplace("core.window.outer_size", query(outer_size));
  table.emplace("core.window.is_fullscreen", state_flag(GDK_WINDOW_STATE_FULLSCREEN));
  table.emplace("core.window.is_minimized", state_flag(GDK_WINDOW_STATE_ICONIFIED));
  table.emplace("core.window.is_maximized", state_flag(GDK_WINDOW_STATE_MAXIMIZED));
  table.emplace("core.window.is_focused", state_flag(GDK_WINDOW_STATE_FOCUSED));
  table.emplace("core.window.is_always_on_top", state_flag(GDK_WINDOW_STATE_ABOVE));
  table.emplace("core.window.is_decorated",
                query([](WindowRecord& r) { return Json(bool(gtk_window_get_decorated(r.window))); }));
  table.emplace("core.window.is_resizable",
                query([](WindowRecord& r) { return Json(bool(gtk_window_get_resizable(r.window))); }));
  table.emplace("core.window.is_maximizable",
                query([](WindowRecord& r) { return Json(bool(gtk_window_get_resizable(r.window))); }));
  table.emplace("core.window.is_minimizable", query([](WindowRecord&) { return Json(true); }));
  table.emplace("core.window.is_closable",
                query([](WindowRecord& r) { return Json(bool(gtk_window_get_deletable(r.window))); }));
  table.emplace("core.window.is_visible", query([](WindowRecord& r) {
                  return Json(bool(gtk_widget_get_visible(GTK_WIDGET(r.window))));
                }));
  table.emplace("core.window.is_enabled", query([](WindowRecord& r) {
                  return Json(bool(gtk_widget_get_sensitive(GTK_WIDGET(r.window))));
                }));
  table.emplace("core.window.current_monitor", query(current_monitor));
  table.emplace("core.window.primary_monitor", query(primary_monitor));
  table.emplace("core.window.available_monitors", query(available_monitors));
  table.emplace("core.window.monitor_from_point", monitor_from_point);
  table.emplace("core.window.cursor_position", query(cursor_position));
  table.emplace("core.window.title", query([](WindowRecord& r) {
                  const char* title = gtk_window_get_title(r.window);
                  return Json(title ? title : "");
                }));
  table.emplace("core.window.theme", query(theme));
  table.emplace("core.window.x11_window_id", x11_window_id);
  table.emplace("core.window.x11_display", query(x11_display));
  table.emplace("core.window.toggle_maximize", toggle_maximize);
}

}  // namespace tavro::webview::core
