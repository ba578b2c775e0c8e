// The command-line sign-in modes. Main thread, before anything else runs.
#pragma once

#include <string>
#include <vector>

namespace tavro::signin {

// Returns and changes nothing when neither switch is in `args` (entry 0
// included); otherwise prints the mode's one line and ends the process.
void run_signin_cli(const std::vector<std::string>& args);

}  // namespace tavro::signin
