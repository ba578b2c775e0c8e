/*
 * Keeps credentials in a map guarded by one mutex and measures secrets against the shared size
 * limit. Reads, writes, removals and the test hooks take the same lock; the first three then stop
 * at once if a failure text is set. Only a write applies the size check, so a secret put in raw
 * may be too long or not UTF-8.
 */
#include "tavro/shared_signin/credential_store.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "tavro/shared_signin/text.hpp"

namespace tavro::shared_signin {

std::expected<void, std::string> check_secret_size(std::string_view secret) {
  // The count below relies on well-formed lead bytes, so malformed text must be turned away first.
  if (!is_valid_utf8(secret)) return std::unexpected(std::string("secret is not UTF-8 text"));
  // UTF-16 code units: one per code point, two for one above U+FFFF (a 4-byte sequence).
  std::size_t units = 0;
  for (const char ch : secret) {
    const auto c = static_cast<unsigned char>(ch);
    // Continuation bytes (10xxxxxx) add nothing: C3 A9 counts 1 unit, F0 9F 98 80 counts 2. A
    // total of exactly 1280 still fits.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  if (units > kMaxSecretUtf16Units)
    return std::unexpected(std::string("secret too long for the credential store"));
  return {};
}

struct MemoryStore::State {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::string failure;
};

std::shared_ptr<MemoryStore::State> MemoryStore::make_state() {
  return std::make_shared<State>();
}

std::expected<std::optional<std::string>, std::string> MemoryStore::read(const CredentialId& id) {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->failure.empty()) return std::unexpected(m_state->failure);
  const auto found = m_state->items.find({id.service, id.account});
  if (found == m_state->items.end()) return std::optional<std::string>();
  // Only put_raw can have stored such bytes, since write checks them first.
  if (!is_valid_utf8(found->second)) return std::unexpected(std::string("stored secret is not UTF-8 text"));
  return std::optional<std::string>(found->second);
}

std::expected<void, std::string> MemoryStore::write(const CredentialId& id, std::string_view secret) {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->failure.empty()) return std::unexpected(m_state->failure);
  // Checked before the map is touched, so a refused secret leaves the old one in place.
  if (auto fits = check_secret_size(secret); !fits) return fits;
  m_state->items[{id.service, id.account}] = std::string(secret);
  return {};
}

std::expected<void, std::string> MemoryStore::remove(const CredentialId& id) {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->failure.empty()) return std::unexpected(m_state->failure);
  m_state->items.erase({id.service, id.account});
  return {};
}

void MemoryStore::set_failure(std::string fail_with) {
  std::lock_guard lock(m_state->mutex);
  m_state->failure = std::move(fail_with);
}

void MemoryStore::put_raw(const CredentialId& id, std::string secret) {
  std::lock_guard lock(m_state->mutex);
  m_state->items[{id.service, id.account}] = std::move(secret);
}

std::unique_ptr<MemoryStore> memory_store() {
  return std::make_unique<MemoryStore>();
}

}  // namespace tavro::shared_signin
