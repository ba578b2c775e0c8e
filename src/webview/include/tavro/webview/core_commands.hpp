// The layer's own core command set (application, events, images, menus, paths,
// resources, tray, web views, windows), reachable through the page-side global
// interface under names of the form "core.<group>.<command>". Handlers run on
// the main thread, after the permission check, before the application's own
// invoke handler is asked.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <tavro/webview/app.hpp>
#include <vector>

namespace tavro::webview {

using CoreCommand = std::function<void(InvokeRequest& request, AppHandle& app)>;

// name -> handler; built once, immutable afterwards (any thread may read).
const std::map<std::string, CoreCommand>& core_command_table();

// Every core command name, in table order: what the permission set grants.
std::vector<std::string> core_command_names();

}  // namespace tavro::webview
