// The groups of the core command set beyond events. Each adds its commands to
// the table under "core.<group>.<command>". Called once, while the table is built.
#pragma once

#include "../core_groups.hpp"

namespace tavro::webview::core {

void add_app_commands(CoreTable& table);
void add_image_commands(CoreTable& table);
void add_menu_commands(CoreTable& table);
void add_path_commands(CoreTable& table);
void add_resource_commands(CoreTable& table);
void add_tray_commands(CoreTable& table);
void add_webview_commands(CoreTable& table);
void add_window_commands(CoreTable& table);

// The version of this web-view layer, as the application group reports it.
inline constexpr const char* kLayerVersion = "1.0.0";

}  // namespace tavro::webview::core
