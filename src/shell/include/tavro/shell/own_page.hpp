// Tells the application's own page from any other. Any thread (the window
// handle carries the query to the main thread when needed).
#pragma once

#include <tavro/webview/window.hpp>

namespace tavro::shell {

bool is_own_page(const webview::WebviewWindow& caller);

}  // namespace tavro::shell
