// Window creation and placement helpers. Main thread only.
#pragma once

#include "app_state.hpp"

namespace tavro::webview {

std::expected<WebviewWindow, std::string> create_window_on_main(const std::shared_ptr<AppState>& state,
                                                                WindowSettings settings);
// Centres the window on its monitor's work area, at the size it was last
// asked for when it has not reached that yet.
void center_window(WindowRecord& record);

}  // namespace tavro::webview
