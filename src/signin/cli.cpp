// The command-line sign-in modes: one line, then the process ends.
#include "tavro/signin/cli.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "signin_config.hpp"

namespace tavro::signin {

namespace {

namespace ss = shared_signin;

constexpr std::string_view kStateSwitch = "--tavro-signin-state";
constexpr std::string_view kSignoutSwitch = "--tavro-signout";

bool has_switch(const std::vector<std::string>& args, std::string_view name) {
  return std::ranges::any_of(args, [name](const std::string& arg) { return arg == name; });
}

CliAnswer state_mode(const ss::SharedVault& vault) {
  // A store failure reads as signed out, and its text is not shown.
  auto record = ss::read_shared_record(vault);
  const bool signed_in = record.has_value() && record->has_value();
  return {OutputStream::Out, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"), 0};
}

CliAnswer signout_mode(ss::SharedVault& vault) {
  auto outcome = ss::sign_out_shared(vault);
  if (!outcome)
    return {OutputStream::Err,
            "shared sign-in: sign-out failed (" + std::string(ss::signin_error_word(outcome.error())) + ")",
            2};
  return {OutputStream::Out,
          std::string("shared sign-in: signed out (") + (*outcome ? "record removed" : "no record") + ")", 0};
}

// The whole line in one write; a missing stream is no error.
void write_line(std::FILE* stream, std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::optional<CliAnswer> signin_cli_answer(const std::vector<std::string>& args,
                                           const ss::SigninConfig& config, const std::filesystem::path& dir) {
  const bool state = has_switch(args, kStateSwitch);  // wins over the sign-out switch
  if (!state && !has_switch(args, kSignoutSwitch)) return std::nullopt;
  auto vault = ss::make_shared_vault(config, dir);
  return state ? state_mode(vault) : signout_mode(vault);
}

void run_signin_cli(const std::vector<std::string>& args) {
  if (!has_switch(args, kStateSwitch) && !has_switch(args, kSignoutSwitch)) return;
  // A reader that closed its end of the pipe must not turn the outcome into a signal.
  std::signal(SIGPIPE, SIG_IGN);
  auto dir = ss::shared_vault_dir();
  auto answer = signin_cli_answer(args, signin_config(), dir);
  write_line(answer->stream == OutputStream::Out ? stdout : stderr, std::move(answer->line));
  std::_Exit(answer->exit_code);
}

}  // namespace tavro::signin
