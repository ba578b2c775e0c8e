// The start-up ticket hand-off. start_shared_session: main thread (inside the
// setup hook, before the main window exists); it blocks on the vault lock and
// the network. PendingStart: made and finished on the main thread inside the
// setup hook; its flow runs on a thread of its own in between.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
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

// start_shared_session's flow begun on a thread of its own, so that the vault
// lock, the credential store and the requests overlap the web engine's start;
// finish() waits for it and writes the one log line.
class PendingStart {
 public:
  // The shell's own vault (built-in settings, Secret Service).
  static PendingStart begin(std::string start_address);
  // A given configuration, which must outlive finish(), and vault directory.
  static PendingStart begin(const shared_signin::SigninConfig& config, std::filesystem::path dir,
                            std::string start_address);

  // What start_shared_session gives, with its log line, waiting for the flow
  // the first time; later calls give the same answer and write nothing. When
  // no thread could be started, the flow runs here.
  std::expected<std::string, StartOutcome> finish();

 private:
  PendingStart(const shared_signin::SigninConfig& config, std::filesystem::path dir,
               std::string start_address);

  const shared_signin::SigninConfig* m_config;
  std::filesystem::path m_dir;
  std::string m_start_address;
  std::future<std::expected<std::string, StartOutcome>> m_result;  // none: no thread
  std::optional<std::expected<std::string, StartOutcome>> m_answer;
};

// The log line written when the shared sign-in is off.
void log_start_off();

}  // namespace tavro::signin
