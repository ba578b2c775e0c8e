// The start-up ticket hand-off. Main thread (inside the setup hook, before the
// main window exists); it blocks on the vault lock and the network.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/shared_signin/vault.hpp>

namespace tavro::signin {

// Why the start fell back to the shell's own sign-in.
enum class StartOutcome {
  NoRecord,  // "no-record": no valid shared record stored
  Refused,   // "refused": refresh or ticket answered 401/403; the record was deleted
  Offline,   // "offline": refresh or ticket failed in any other way
  Busy,      // "busy": the vault lock was not obtained
  NoVault,   // "no-vault": the credential store failed, or the refreshed record is not valid
};

std::string_view start_outcome_word(StartOutcome outcome);

// The session hand-off address, or why the start falls back to the shell's
// own sign-in. Sets last_signed_out_at from the marker first; writes exactly
// one log line. Uses the shell's own vault (built-in settings, Secret Service).
std::expected<std::string, StartOutcome> start_shared_session(std::string_view start_address);

// The same flow on a given configuration and vault directory.
std::expected<std::string, StartOutcome> start_shared_session(const shared_signin::SigninConfig& config,
                                                              const std::filesystem::path& dir,
                                                              std::string_view start_address);

// The log line written when the shared sign-in is off.
void log_start_off();

}  // namespace tavro::signin
