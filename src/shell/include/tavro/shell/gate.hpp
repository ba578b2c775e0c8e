// The own page's gate commands: show its window, announce that it is ready.
// Main thread (called by the dispatcher).
#pragma once

#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/resolver.hpp>
#include <tavro/webview/window.hpp>

namespace tavro::shell {

// tavro_gate_open and tavro_gate_show: the own page's window is shown (not focused).
// `document` is the calling document as the channel recorded it.
std::expected<void, std::string> gate_open(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document);
// tavro_app_ready: answers only.
std::expected<void, std::string> app_ready(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document);

}  // namespace tavro::shell
