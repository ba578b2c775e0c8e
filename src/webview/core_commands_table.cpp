#include <tavro/webview/core_commands.hpp>

#include "core/core_set.hpp"
#include "core_groups.hpp"

namespace tavro::webview {

const std::map<std::string, CoreCommand>& core_command_table() {
  static const CoreTable table = [] {
    CoreTable built;
    add_event_commands(built);
    core::add_app_commands(built);
    core::add_image_commands(built);
    core::add_menu_commands(built);
    core::add_path_commands(built);
    core::add_resource_commands(built);
    core::add_tray_commands(built);
    core::add_webview_commands(built);
    core::add_window_commands(built);
    return built;
  }();
  return table;
}

std::vector<std::string> core_command_names() {
  std::vector<std::string> names;
  for (const auto& [name, command] : core_command_table()) names.push_back(name);
  return names;
}

}  // namespace tavro::webview
