// The command-line sign-in modes. Main thread, before anything else runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tavro/shared_signin/vault.hpp>
#include <vector>

namespace tavro::signin {

enum class OutputStream { Out, Err };

// What a mode writes and how the process ends.
struct CliAnswer {
  OutputStream stream = OutputStream::Out;
  std::string line;  // without its line feed
  int exit_code = 0;
};

// The mode's answer, or nullopt when neither switch is an entry of `args`
// (entry 0 included). Runs the mode on the given configuration and directory.
std::optional<CliAnswer> signin_cli_answer(const std::vector<std::string>& args,
                                           const shared_signin::SigninConfig& config,
                                           const std::filesystem::path& dir);

// Returns and changes nothing when neither switch is in `args`; otherwise
// writes the mode's one line and ends the process with its exit code.
void run_signin_cli(const std::vector<std::string>& args);

}  // namespace tavro::signin
