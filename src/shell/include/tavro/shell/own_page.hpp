// Tells the application's own page from any other. Any thread (the window
// handle carries the query to the main thread when needed).
#pragma once

#include <string_view>
#include <tavro/webview/window.hpp>

namespace tavro::shell {

// The caller is window "main" showing an https page on the panel's host.
bool is_own_page(const webview::WebviewWindow& caller);

// The same test on a label and a current address. Pure: any thread.
bool is_own_page_at(std::string_view label, std::string_view current_address);

}  // namespace tavro::shell
