// Start-up: the program's entry into its own logic. Main thread only, before
// the event loop owns it (the context thread runs only build_context_thread).
#pragma once

#include <tavro/webview/context.hpp>

namespace tavro::shell {

int main(int argc, char** argv);

// Sets the variable to "1" in the process environment; a failure is fatal.
void set_env_flag(const char* name);

// Each WebKitGTK default that is absent from the environment becomes "1"; a
// variable that exists keeps its value, an empty one included.
void apply_env_defaults();

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it. A thread that cannot be started is fatal.
webview::AppContext build_context_on_thread(webview::AssetTable assets);

}  // namespace tavro::shell
