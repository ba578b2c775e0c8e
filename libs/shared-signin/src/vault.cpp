#include "tavro/shared_signin/vault.hpp"

#include "tavro/shared_signin/log.hpp"
#include "tavro/shared_signin/text.hpp"

namespace tavro::shared_signin {
namespace {

constexpr auto kVaultLockTimeout = std::chrono::seconds(3);

std::unique_ptr<HttpClient> make_client(const SigninConfig& config) {
  if (config.make_client) return config.make_client();
  return signin_http_client(
      HttpClientSettings{config.platform_origin, config.extra_ca_file, config.timeouts});
}

std::expected<CredentialId, std::string> entry_of(const SharedVault& vault) {
  return vault_entry(vault.service, vault.account);
}

// The common tail of mint and adopt: redeem the ticket and store the session
// as the shared record. Runs under the vault lock.
std::expected<void, SigninError> store_client_session(SharedVault& vault, std::string ticket) {
  auto session = redeem_ticket(*vault.client, ticket);
  ticket.clear();
  if (!session) return std::unexpected(signin_error_from(session.error()));
  const auto record = SharedRecord::new_(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::NoVault);
  if (!write_shared_record(vault, record->to_json())) return std::unexpected(SigninError::NoVault);
  return {};
}

std::expected<void, std::string> finish_task(std::string_view task,
                                             std::expected<void, SigninError> outcome) {
  if (outcome) {
    log_line(std::string(task) + ": shared record written");
    return {};
  }
  const std::string word(signin_error_word(outcome.error()));
  log_line(std::string(task) + ": " + word);
  return std::unexpected(word);
}

}  // namespace

VaultIds vault_ids() {
  return VaultIds{"io.tavro.desktop.signin", "shared"};
}

SharedVault make_shared_vault(const SigninConfig& config, std::filesystem::path dir) {
  VaultIds ids = vault_ids();
  return SharedVault{std::move(ids.service), std::move(ids.account), std::move(dir),
                     make_client(config),    kVaultLockTimeout,      config.store};
}

std::expected<CredentialId, std::string> vault_entry(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty()) return std::unexpected(std::string("empty credential name"));
  if (service.find('\0') != std::string_view::npos || account.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("credential name holds a zero byte"));
  }
  return CredentialId{std::string(service), std::string(account)};
}

std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const SharedVault& vault) {
  auto id = entry_of(vault);
  if (!id) return std::unexpected(id.error());
  auto text = vault.store.read(*id);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<SharedRecord>();
  return parse_shared_record(**text);
}

std::expected<void, std::string> write_shared_record(const SharedVault& vault, std::string_view record_text) {
  auto id = entry_of(vault);
  if (!id) return std::unexpected(id.error());
  return vault.store.write(*id, record_text);
}

std::expected<void, std::string> delete_shared_record(const SharedVault& vault) {
  auto id = entry_of(vault);
  if (!id) return std::unexpected(id.error());
  return vault.store.remove(*id);
}

std::string_view signin_error_word(SigninError error) {
  switch (error) {
    case SigninError::Busy:
      return "busy";
    case SigninError::Refused:
      return "refused";
    case SigninError::NoVault:
      return "no-vault";
    case SigninError::BadToken:
      return "bad-token";
    case SigninError::BadTicket:
      return "bad-ticket";
    case SigninError::Unavailable:
      return "unavailable";
    case SigninError::BadReply:
      return "bad-reply";
  }
  return "unavailable";
}

SigninErrorKind signin_error_kind(SigninError error) {
  switch (error) {
    case SigninError::Busy:
      return SigninErrorKind::Busy;
    case SigninError::Refused:
      return SigninErrorKind::Refused;
    case SigninError::NoVault:
      return SigninErrorKind::NoVault;
    default:
      return SigninErrorKind::Other;
  }
}

SigninError signin_error_from(NetError error) {
  switch (error) {
    case NetError::Refused:
      return SigninError::Refused;
    case NetError::Unavailable:
      return SigninError::Unavailable;
    case NetError::BadReply:
      return SigninError::BadReply;
  }
  return SigninError::Unavailable;
}

std::expected<bool, SigninError> sign_out_shared(SharedVault& vault) {
  auto lock = acquire_vault_lock(vault.dir, vault.lock_timeout);
  if (!lock) return std::unexpected(SigninError::Busy);
  auto record = read_shared_record(vault);
  if (!record) return std::unexpected(SigninError::NoVault);
  const bool had_record = record->has_value();
  if (had_record) logout_everywhere(*vault.client, (*record)->refresh_token);
  // An unreadable or invalid record goes too.
  if (!delete_shared_record(vault)) return std::unexpected(SigninError::NoVault);
  [[maybe_unused]] auto dir_ready = ensure_vault_dir(vault.dir);
  const std::int64_t value = next_signed_out_at(unix_millis_now(), read_signed_out_at(vault.dir));
  [[maybe_unused]] auto written = write_signed_out_at(vault.dir, value);
  return had_record;
}

std::expected<void, std::string> mint_task(const SigninConfig& config, const std::filesystem::path& dir,
                                           std::string access_token) {
  SharedVault vault = make_shared_vault(config, dir);
  const auto outcome = [&]() -> std::expected<void, SigninError> {
    if (trim_white_space(access_token).empty()) return std::unexpected(SigninError::BadToken);
    auto lock = acquire_vault_lock(vault.dir, vault.lock_timeout);
    if (!lock) return std::unexpected(SigninError::Busy);
    // Sent exactly as the page gave it.
    auto ticket = mint_ticket(*vault.client, access_token);
    access_token.clear();
    if (!ticket) return std::unexpected(signin_error_from(ticket.error()));
    return store_client_session(vault, std::move(*ticket));
  }();
  return finish_task("mint", outcome);
}

std::expected<void, std::string> adopt_task(const SigninConfig& config, const std::filesystem::path& dir,
                                            std::string ticket) {
  SharedVault vault = make_shared_vault(config, dir);
  const auto outcome = [&]() -> std::expected<void, SigninError> {
    if (trim_white_space(ticket).empty()) return std::unexpected(SigninError::BadTicket);
    auto lock = acquire_vault_lock(vault.dir, vault.lock_timeout);
    if (!lock) return std::unexpected(SigninError::Busy);
    return store_client_session(vault, std::move(ticket));
  }();
  return finish_task("adopt", outcome);
}

std::expected<bool, std::string> forget_task(const SigninConfig& config, const std::filesystem::path& dir) {
  std::expected<bool, SigninError> outcome = [&] {
    SharedVault vault = make_shared_vault(config, dir);
    return sign_out_shared(vault);
  }();
  if (!outcome) {
    const std::string word(signin_error_word(outcome.error()));
    log_line("forget: " + word);
    return std::unexpected(word);
  }
  log_line(*outcome ? "forget: record removed" : "forget: no record");
  return *outcome;
}

}  // namespace tavro::shared_signin
