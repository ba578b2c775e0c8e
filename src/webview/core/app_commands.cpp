// Application: what the page may read of the application, and application listeners.
#include <cstdlib>
#include <filesystem>

#include "core_args.hpp"
#include "core_set.hpp"

namespace tavro::webview::core {

namespace {

CoreCommand constant(Json (*read)(const AppContext&)) {
  return [read](InvokeRequest& request, AppHandle& app) { request.resolver.resolve(read(app.context())); };
}

// How this copy was installed, as far as the process can tell.
Json bundle_type(const AppContext&) {
  if (std::getenv("APPIMAGE")) return "appimage";
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && self.string().starts_with("/usr/")) return "deb";
  return nullptr;
}

// Application listeners are page listeners on the application's own event
// names, "tavro://app/<event>"; the events group carries them.
CoreCommand through_events(const char* event_command) {
  return [event_command](InvokeRequest& request, AppHandle& app) {
    auto event = string_arg(request, "event");
    if (!event) return request.resolver.reject("invalid event name");
    Json args = std::get<Json>(request.payload);
    args["event"] = "tavro://app/" + *event;
    InvokeRequest forwarded = request;
    forwarded.payload = std::move(args);
    core_command_table().at(event_command)(forwarded, app);
  };
}

}  // namespace

void add_app_commands(CoreTable& table) {
  table.emplace("core.app.name", constant([](const AppContext& c) { return Json(c.config.product_name); }));
  table.emplace("core.app.version", constant([](const AppContext& c) { return Json(c.config.version); }));
  table.emplace("core.app.identifier",
                constant([](const AppContext& c) { return Json(c.config.identifier); }));
  table.emplace("core.app.bundle_type", constant(bundle_type));
  table.emplace("core.app.layer_version", constant([](const AppContext&) { return Json(kLayerVersion); }));
  table.emplace("core.app.supports_multiple_windows", constant([](const AppContext&) { return Json(true); }));
  table.emplace("core.app.register_listener", through_events("core.event.listen"));
  table.emplace("core.app.remove_listener", through_events("core.event.unlisten"));
}

}  // namespace tavro::webview::core
