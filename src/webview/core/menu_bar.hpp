// Where a page's menus appear: as a pop-up at the pointer, or as the menu bar
// of its window; and the accelerator group of each window.
//
// Threads: main thread only.
#pragma once

#include <tavro/webview/app.hpp>

#include "menu_resource.hpp"

namespace tavro::webview::core {

// The accelerator group of window `label` (made on first use); empty when the window is gone.
GObjectRef<GtkAccelGroup> window_accel_group(AppHandle& app, const std::string& label);

std::expected<void, std::string> popup_menu(AppHandle& app, const std::string& label, MenuResource& menu);

// App and Window: the menu becomes the menu bar of the caller's window (one
// bar a window; a new one replaces the old). Help: the menu is marked as the
// help menu (GTK gives it no place of its own). Windows: it lists the
// application's windows each time it opens.
std::expected<void, std::string> give_role(AppHandle& app, const std::string& label, MenuResource& menu,
                                           MenuRole role);

}  // namespace tavro::webview::core
