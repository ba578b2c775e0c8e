// Tells the application's own page from any other. Any thread.
#pragma once

#include <tavro/config/own_page.hpp>
#include <tavro/webview/resolver.hpp>
#include <tavro/webview/window.hpp>

namespace tavro::shell {

using config::is_own_page_at;

// The calling document, as the channel recorded it when the call arrived, is
// window "main" showing an https page on the panel's host.
bool is_own_page(const webview::WebviewWindow& caller, const webview::CallerDocument& document);

}  // namespace tavro::shell
