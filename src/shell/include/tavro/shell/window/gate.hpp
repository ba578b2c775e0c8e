// The own page's gate commands: show its window, announce that it is ready.
// Only the application's own page may call them. The commands: main thread
// (called by the dispatcher); is_own_page: any thread.
#pragma once

#include <string>
#include <tavro/config/own_page.hpp>
#include <tavro/expected.hpp>
#include <tavro/webview/resolver.hpp>
#include <tavro/webview/window.hpp>

namespace tavro::shell {

using config::is_own_page_at;

// The calling document, as the channel recorded it when the call arrived, is
// window "main" showing an https page on the panel's host.
bool is_own_page(const webview::WebviewWindow& caller, const webview::CallerDocument& document);

// tavro_gate_open and tavro_gate_show: the own page's window is shown (not focused).
// `document` is the calling document as the channel recorded it.
std::expected<void, std::string> gate_open(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document);
// tavro_app_ready: answers only.
std::expected<void, std::string> app_ready(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document);

}  // namespace tavro::shell
