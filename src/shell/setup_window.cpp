/*
 * Turns an address into the main window's URL and combines it with a title and an init script into
 * that window's otherwise fixed settings.
 */
#include <tavro/url/url.hpp>
#include <tavro/webview/fatal.hpp>

#include "tavro/shell/setup.hpp"

namespace tavro::shell {

webview::WindowUrl main_window_url(const std::string& window_address) {
  if (!is_http_address(window_address)) return webview::WindowUrl::app("index.html");
  auto parsed = url::Url::parse(window_address);
  // Only addresses with the http prefix get this far, so one that fails to parse is fatal rather
  // than falling back to index.html.
  if (!parsed) webview::fatal("invalid start address: " + parsed.error().reason);
  return webview::WindowUrl::external(parsed->href());
}

webview::WindowSettings main_window_settings(webview::WindowUrl url, std::string title,
                                             std::string init_script) {
  webview::WindowSettings settings;
  settings.label = "main";
  settings.url = std::move(url);
  settings.title = std::move(title);
  settings.inner_size = {1280, 800};
  settings.min_inner_size = webview::LogicalSize{480, 360};
  settings.maximized = true;
  settings.visible = true;
  settings.drag_drop_handler = false;
  settings.init_scripts = {std::move(init_script)};
  return settings;
}

}  // namespace tavro::shell
