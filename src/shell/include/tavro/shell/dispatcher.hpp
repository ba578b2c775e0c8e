// The shell's one handler of page commands. Main thread (called by the layer).
#pragma once

#include <tavro/webview/app.hpp>

namespace tavro::shell {

// True for each of the shell's command names (the command then answers the
// resolver itself); false for every other name, without touching the resolver.
bool dispatch_command(webview::InvokeRequest& request, webview::AppHandle& app);

}  // namespace tavro::shell
