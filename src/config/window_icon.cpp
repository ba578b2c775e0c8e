#include "tavro/config/app_context.hpp"

namespace tavro::config {

// resources/icons/16x16.rgba, made from the pixel map beside it.
std::string_view window_icon_rgba();

webview::Icon default_window_icon() {
  auto bytes = window_icon_rgba();
  return {.width = 16, .height = 16, .rgba = {bytes.begin(), bytes.end()}};
}

}  // namespace tavro::config
