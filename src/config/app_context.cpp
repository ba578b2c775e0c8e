#include "tavro/config/app_context.hpp"

#include <tavro/resources/resources.hpp>
#include <tavro/webview/fatal.hpp>
#include <tavro/webview/global_script.hpp>

namespace tavro::config {

webview::AssetTable app_assets() {
  auto page = resources::placeholder_page_brotli();
  return {{"/index.html", {.mime_type = "text/html", .brotli = {page.begin(), page.end()}}}};
}

webview::AppContext build_app_context(webview::AssetTable assets) {
  auto version = parse_semver(kVersion);
  if (!version) webview::fatal("version \"" + std::string(kVersion) + "\": " + version.error());
  auto permissions = build_permission_set(settings());
  if (!permissions) webview::fatal(permissions.error());

  return {
      .config =
          {
              .product_name = std::string(kProductName),
              .version = std::string(kVersion),
              .identifier = std::string(kIdentifier),
              .publisher = std::nullopt,
              .global_script = true,
              .content_security_policy = std::nullopt,
              .freeze_prototype = false,
              .bundle_icons = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"},
          },
      .assets = std::move(assets),
      .default_window_icon = default_window_icon(),
      .package_info =
          {
              .name = std::string(kProductName),
              .version = std::move(*version),
              .authors = "Tavro",
              .description = "Tavro desktop standalone \u2014 robotics",
              .package_name = "tavro_robotics",
          },
      .permissions = std::move(*permissions),
      .global_scripts = {std::string(webview::global_interface_script())},
  };
}

}  // namespace tavro::config
