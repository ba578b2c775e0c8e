// The groups of the layer's core command set. Each adds its commands to the
// table under their full names ("core.<group>.<command>"). Called once, while
// the table is built.
#pragma once

#include <tavro/webview/core_commands.hpp>

namespace tavro::webview {

using CoreTable = std::map<std::string, CoreCommand>;

void add_event_commands(CoreTable& table);

}  // namespace tavro::webview
