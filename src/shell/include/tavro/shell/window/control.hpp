// A page's control of its own window. Any thread: the window requests are
// carried to the main thread in order (the command runs as a run-time task).
#pragma once

#include <optional>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/context.hpp>
#include <tavro/webview/window.hpp>

namespace tavro::shell {

std::expected<void, std::string> window_ctl(const webview::WebviewWindow& caller, const std::string& op,
                                            std::optional<double> width, std::optional<double> height);

// The inner size of the "size" operation: 1280 x 800 by default, clamped to
// 320..7680 x 240..4320, fractions kept. Pure.
webview::LogicalSize control_size(std::optional<double> width, std::optional<double> height);

}  // namespace tavro::shell
