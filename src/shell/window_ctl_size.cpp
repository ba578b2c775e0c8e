#include <algorithm>
#include <tavro/shell/window_ctl.hpp>

namespace tavro::shell {

webview::LogicalSize control_size(std::optional<double> width, std::optional<double> height) {
  return {std::clamp(width.value_or(1280.0), 320.0, 7680.0),
          std::clamp(height.value_or(800.0), 240.0, 4320.0)};
}

}  // namespace tavro::shell
