// Start-up: the program's entry into its own logic. Main thread only, before
// the event loop owns it (the context thread runs only build_context_thread);
// choose_start_address is pure and may run on any thread.
#pragma once

#include <string>
#include <tavro/webview/context.hpp>
#include <vector>

namespace tavro::shell {

int main(int argc, char** argv);

// The start address: the built-in panel address, or the first argument when
// it is an https address on the panel's host. `args` is the whole argument
// list, entry 0 (the program) included.
std::string choose_start_address(const std::vector<std::string>& args);

// Sets the variable to "1" in the process environment; a failure is fatal.
void set_env_flag(const char* name);

// Each WebKitGTK default that is absent from the environment becomes "1"; a
// variable that exists keeps its value, an empty one included.
void apply_env_defaults();

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it. A thread that cannot be started is fatal.
webview::AppContext build_context_on_thread(webview::AssetTable assets);

}  // namespace tavro::shell
