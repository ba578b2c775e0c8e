// The start-up ticket hand-off: a stored shared record becomes a signed-in
// page through a fresh session and a one-time ticket.
#include "tavro/signin/startup_handoff.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <tavro/shared_signin/handoff.hpp>
#include <tavro/shared_signin/log.hpp>

#include "signin_config.hpp"
#include "tavro/signin/watcher.hpp"

namespace tavro::signin {

namespace {

namespace ss = shared_signin;
using StartResult = std::expected<std::string, StartOutcome>;

// A refusal means the platform no longer knows the session: no shell may use
// the record again. Anything else leaves the record for a later start.
StartOutcome fall_back_after(const ss::SharedVault& vault, ss::NetError error) {
  if (error != ss::NetError::Refused) return StartOutcome::Offline;
  (void)ss::delete_shared_record(vault);  // a failed deletion changes nothing here
  return StartOutcome::Refused;
}

// The steps under the vault lock; the lock is released when this returns.
StartResult hand_off_under_lock(const ss::SigninConfig& config, const ss::SharedVault& vault,
                                std::string_view start_address) {
  auto lock = ss::acquire_vault_lock(vault.dir, vault.lock_timeout);
  if (!lock) return std::unexpected(StartOutcome::Busy);

  auto stored = ss::read_shared_record(vault);
  if (!stored) return std::unexpected(StartOutcome::NoVault);
  if (!*stored) return std::unexpected(StartOutcome::NoRecord);

  auto session = ss::refresh_session(*vault.client, (*stored)->refresh_token);
  if (!session) return std::unexpected(fall_back_after(vault, session.error()));

  // The rotated refresh token goes back for every shell; the new access token
  // only serves the ticket request below and is stored nowhere.
  auto renewed = ss::SharedRecord::new_((*stored)->user_id, session->refresh_token);
  if (!renewed) return std::unexpected(StartOutcome::NoVault);
  if (!ss::write_shared_record(vault, renewed->to_json())) return std::unexpected(StartOutcome::NoVault);

  auto ticket = ss::mint_ticket(*vault.client, session->token);
  if (!ticket) return std::unexpected(fall_back_after(vault, ticket.error()));
  return ss::session_handoff_url(config.platform_origin, *ticket, ss::return_path(start_address));
}

}  // namespace

std::string_view start_outcome_word(StartOutcome outcome) {
  switch (outcome) {
    case StartOutcome::NoRecord:
      return "no-record";
    case StartOutcome::Refused:
      return "refused";
    case StartOutcome::Offline:
      return "offline";
    case StartOutcome::Busy:
      return "busy";
    case StartOutcome::NoVault:
      return "no-vault";
  }
  return "no-vault";
}

namespace {

// Everything before the log line.
StartResult run_start_flow(const ss::SigninConfig& config, const std::filesystem::path& dir,
                           std::string_view start_address) {
  auto vault = ss::make_shared_vault(config, dir);
  // Set before the lock is tried, whatever follows: a sign-out made before
  // this start is never taken for one made elsewhere.
  last_signed_out_at().store(ss::read_signed_out_at(vault.dir));
  return hand_off_under_lock(config, vault, start_address);
}

// Nothing may escape the flow's own thread: an exception (a thread or memory
// that a credential store call could not get) counts as the store failing.
StartResult run_start_flow_caught(const ss::SigninConfig& config, const std::filesystem::path& dir,
                                  std::string_view start_address) {
  try {
    return run_start_flow(config, dir, start_address);
  } catch (...) {
    return std::unexpected(StartOutcome::NoVault);
  }
}

void log_start(const StartResult& result) {
  if (result)
    ss::log_line("start: shared session \u2192 ticket hand-off");
  else
    ss::log_line("start: own sign-in (" + std::string(start_outcome_word(result.error())) + ")");
}

}  // namespace

std::expected<std::string, StartOutcome> start_shared_session(const ss::SigninConfig& config,
                                                              const std::filesystem::path& dir,
                                                              std::string_view start_address) {
  auto result = run_start_flow(config, dir, start_address);
  log_start(result);
  return result;
}

std::expected<std::string, StartOutcome> start_shared_session(std::string_view start_address) {
  return start_shared_session(signin_config(), ss::shared_vault_dir(), start_address);
}

PendingStart::PendingStart(const ss::SigninConfig& config, std::filesystem::path dir,
                           std::string start_address)
    : m_config(&config), m_dir(std::move(dir)), m_start_address(std::move(start_address)) {}

PendingStart PendingStart::begin(std::string start_address) {
  return begin(signin_config(), ss::shared_vault_dir(), std::move(start_address));
}

PendingStart PendingStart::begin(const ss::SigninConfig& config, std::filesystem::path dir,
                                 std::string start_address) {
  PendingStart pending(config, std::move(dir), std::move(start_address));
  try {
    pending.m_result =
        std::async(std::launch::async, [&config, dir = pending.m_dir, start = pending.m_start_address] {
          pthread_setname_np(pthread_self(), "signin-start");
          return run_start_flow_caught(config, dir, start);
        });
  } catch (const std::system_error&) {
    // No thread: finish() runs the flow in place.
  }
  return pending;
}

std::expected<std::string, StartOutcome> PendingStart::finish() {
  if (!m_answer) {
    m_answer = m_result.valid() ? m_result.get() : run_start_flow_caught(*m_config, m_dir, m_start_address);
    log_start(*m_answer);
  }
  return *m_answer;
}

void log_start_off() {
  shared_signin::log_line("start: off");
}

}  // namespace tavro::signin
