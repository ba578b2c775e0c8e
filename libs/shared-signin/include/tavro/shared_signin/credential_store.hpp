// Where the shared record lives: one credential named by a service and an
// account, its secret being the record text. The Secret Service store may be
// called from any thread (each call blocks, bounded by its time-out); the
// memory store is thread-safe too.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>

namespace tavro::shared_signin {

// The sibling shells' store takes at most 2560 bytes of UTF-16, 1280 code units;
// every store here refuses a longer secret the same way.
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

struct CredentialId {
  std::string service;
  std::string account;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // nullopt: no such credential. An error text: the store failed (locked,
  // unreachable, timed out, a secret that is not UTF-8 text).
  virtual std::expected<std::optional<std::string>, std::string> read(const CredentialId& id) = 0;
  // Creates or replaces the whole credential; on failure it stays as it was.
  virtual std::expected<void, std::string> write(const CredentialId& id, std::string_view secret) = 0;
  // A missing credential is success.
  virtual std::expected<void, std::string> remove(const CredentialId& id) = 0;
};

// The Secret Service (libsecret); every call fails as a store error after
// `call_timeout` instead of waiting on a frozen or prompting provider.
std::unique_ptr<CredentialStore> secret_service_store(
    std::chrono::milliseconds call_timeout = std::chrono::seconds(5));

// In memory, for unit tests. `fail_with` non-empty makes every call fail with that text.
class MemoryStore : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(const CredentialId& id) override;
  std::expected<void, std::string> write(const CredentialId& id, std::string_view secret) override;
  std::expected<void, std::string> remove(const CredentialId& id) override;

  // Test hooks: any thread.
  void set_failure(std::string fail_with);
  void put_raw(const CredentialId& id, std::string secret);  // bypasses the size rule

 private:
  struct State;
  std::shared_ptr<State> m_state = make_state();
  static std::shared_ptr<State> make_state();
};
std::unique_ptr<MemoryStore> memory_store();

// Size rule shared by the stores: an error text when `secret` would not fit
// the sibling shells' store.
std::expected<void, std::string> check_secret_size(std::string_view secret);

}  // namespace tavro::shared_signin
