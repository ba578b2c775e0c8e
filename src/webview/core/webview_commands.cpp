// Web views: the list, a view's place in its window, and the developer tools.
#include "core_set.hpp"
#include "window_access.hpp"

namespace tavro::webview::core {

namespace {

void list(InvokeRequest& request, AppHandle& app) {
  Json views = Json::array();
  for (auto& record : all_records(app)) {
    const char* uri = record->view ? webkit_web_view_get_uri(record->view) : nullptr;
    views.push_back({{"label", record->label}, {"url", uri ? Json(uri) : Json(nullptr)}});
  }
  request.resolver.resolve(std::move(views));
}

template <typename F>
CoreCommand on_view(F read) {
  return [read](InvokeRequest& request, AppHandle& app) {
    auto record = target_record(request, app);
    if (!record || !record->view) return request.resolver.reject("webview not found");
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(record->view), &allocation);
    request.resolver.resolve(read(allocation));
  };
}

// Opens the inspector when it is closed, closes it when it is open.
void toggle_devtools(InvokeRequest& request, AppHandle& app) {
  auto record = target_record(request, app);
  if (!record || !record->view) return request.resolver.reject("webview not found");
  WebKitSettings* settings = webkit_web_view_get_settings(record->view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(record->view);
  const bool open =
      webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector);
  if (open)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  request.resolver.resolve(!open);
}

}  // namespace

void add_webview_commands(CoreTable& table) {
  table.emplace("core.webview.list", list);
  table.emplace("core.webview.position", on_view([](const GtkAllocation& a) {
                  return Json{{"x", a.x}, {"y", a.y}};
                }));
  table.emplace("core.webview.size", on_view([](const GtkAllocation& a) {
                  return Json{{"width", a.width}, {"height", a.height}};
                }));
  table.emplace("core.webview.toggle_devtools", toggle_devtools);
}

}  // namespace tavro::webview::core
