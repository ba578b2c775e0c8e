#include <algorithm>
#include <tavro/shell/window/control.hpp>

namespace tavro::shell {
namespace {

using webview::Switch;
using webview::WebviewWindow;
using Answer = std::expected<void, std::string>;

Answer size_op(const WebviewWindow& window, std::optional<double> width, std::optional<double> height) {
  // Only setting the size answers; leaving fullscreen, unmaximizing and
  // centering are best effort.
  (void)window.set_fullscreen(Switch::Off);
  (void)window.unmaximize();
  if (auto sized = window.set_size(control_size(width, height)); !sized) return sized;
  (void)window.center();
  return {};
}

Answer front_op(const WebviewWindow& window) {
  (void)window.show();
  return window.set_focus();
}

}  // namespace

webview::LogicalSize control_size(std::optional<double> width, std::optional<double> height) {
  return {std::clamp(width.value_or(1280.0), 320.0, 7680.0),
          std::clamp(height.value_or(800.0), 240.0, 4320.0)};
}

Answer window_ctl(const WebviewWindow& caller, const std::string& op, std::optional<double> width,
                  std::optional<double> height) {
  if (op == "size") return size_op(caller, width, height);
  if (op == "close") return caller.close();
  if (op == "front") return front_op(caller);
  if (op == "framed") return caller.set_decorations(Switch::On);
  if (op == "frameless") return caller.set_decorations(Switch::Off);
  if (op == "maximize") return caller.maximize();
  if (op == "fullscreen") return caller.set_fullscreen(Switch::On);
  return std::unexpected("tavro_window_ctl: unknown op");
}

}  // namespace tavro::shell
