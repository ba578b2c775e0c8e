// The start-up ticket hand-off. Main thread (inside the setup hook); it blocks
// on the vault lock and the network.
#pragma once

#include <tavro/expected.hpp>

#include <string>
#include <string_view>

namespace tavro::signin {

enum class StartOutcome { NoRecord, Refused, Offline, Busy };  // completed with the flow

// The session hand-off address, or why the start falls back to the shell's
// own sign-in. Writes exactly one log line.
std::expected<std::string, StartOutcome> start_shared_session(std::string_view start_address);

// The log line written when the shared sign-in is off.
void log_start_off();

}  // namespace tavro::signin
