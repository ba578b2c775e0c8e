// Window creation and placement helpers. Main thread only.
#pragma once

#include "app_state.hpp"

namespace tavro::webview {

std::expected<WebviewWindow, std::string> create_window_on_main(const std::shared_ptr<AppState>& state,
                                                                WindowSettings settings);
void center_window(GtkWindow* window);

}  // namespace tavro::webview
