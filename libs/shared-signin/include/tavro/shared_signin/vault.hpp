// The shared vault: the handle every vault operation is given, the record's
// store operations and the three units of work that change the vault.
// Blocking: call from the main thread before the loop runs, or from a worker
// thread; never from the main loop's asynchronous tasks. No in-process lock:
// the vault lock orders everything.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/shared_signin/credential_store.hpp>
#include <tavro/shared_signin/http.hpp>
#include <tavro/shared_signin/record.hpp>
#include <tavro/shared_signin/vault_dir.hpp>

namespace tavro::shared_signin {

// What the caller supplies; the library reads no shell setting itself.
struct SigninConfig {
  std::string platform_origin;  // https, no trailing slash
  std::string extra_ca_file;    // empty: the system trust store only
  CredentialStore& store;
  HttpTimeouts timeouts{};
  // Empty: signin_http_client. Tests put a fake client here.
  std::function<std::unique_ptr<HttpClient>()> make_client{};
};

struct VaultIds {
  std::string service;  // "io.tavro.desktop.signin"
  std::string account;  // "shared"
};
VaultIds vault_ids();

struct SharedVault {
  std::string service;
  std::string account;
  std::filesystem::path dir;
  std::unique_ptr<HttpClient> client;
  std::chrono::nanoseconds lock_timeout;
  CredentialStore& store;
};

// service and account from vault_ids, the given directory, a fresh client, 3 s.
SharedVault make_shared_vault(const SigninConfig& config, std::filesystem::path dir);

// The credential named by a service and an account; reads and writes nothing.
std::expected<CredentialId, std::string> vault_entry(std::string_view service, std::string_view account);

// nullopt: no record (none stored, unparsable or invalid). An error text: the store failed.
std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const SharedVault& vault);
std::expected<void, std::string> write_shared_record(const SharedVault& vault, std::string_view record_text);
std::expected<void, std::string> delete_shared_record(const SharedVault& vault);

enum class SigninError { Busy, Refused, NoVault, BadToken, BadTicket, Unavailable, BadReply };
enum class SigninErrorKind { Busy, Refused, NoVault, Other };
std::string_view signin_error_word(SigninError error);
SigninErrorKind signin_error_kind(SigninError error);
SigninError signin_error_from(NetError error);

// Revoke on the platform, delete the record, raise the marker. true: a valid
// record had been read under the lock.
std::expected<bool, SigninError> sign_out_shared(SharedVault& vault);

// The tasks behind the sign-in commands; each writes one log line. Their
// error is the SigninError's word.
std::expected<void, std::string> mint_task(const SigninConfig& config, const std::filesystem::path& dir,
                                           std::string access_token);
std::expected<void, std::string> adopt_task(const SigninConfig& config, const std::filesystem::path& dir,
                                            std::string ticket);
std::expected<bool, std::string> forget_task(const SigninConfig& config, const std::filesystem::path& dir);

}  // namespace tavro::shared_signin
