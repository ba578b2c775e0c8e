/*
 * Builds the private vault a test hands to the sign-in flow, and reads or replaces its record
 * under the credential id that the library's own vault_ids yield.
 */
#include "vault_fixture.hpp"

#include <stdexcept>
#include <string>

namespace tavro::signin::testing {

namespace {

shared_signin::CredentialId shell_credential() {
  auto ids = shared_signin::vault_ids();
  return *shared_signin::vault_entry(ids.service, ids.account);
}

}  // namespace

VaultFixture::VaultFixture() : m_store(shared_signin::memory_store()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "signin-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The vault is a directory below it, created by the library on first use.
  m_dir = std::filesystem::path(pattern) / "vault";
  // make_client captures this fixture, so the configuration must not be used after the fixture is
  // gone.
  m_config = std::make_unique<shared_signin::SigninConfig>(shared_signin::SigninConfig{
      .platform_origin = kOrigin,
      .extra_ca_file = "",
      .store = *m_store,
      .timeouts = {},
      .make_client = [this] { return m_platform.client(); },
  });
}

VaultFixture::~VaultFixture() {
  // The parent is the mkdtemp directory, so nothing is left behind; the error_code form keeps a
  // failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_dir.parent_path(), ignored);
}

std::optional<std::string> VaultFixture::stored_text() {
  auto text = m_store->read(shell_credential());
  // A failed read also comes out as nullopt, just like an empty store.
  return text ? *text : std::nullopt;
}

void VaultFixture::store_record(const std::string& user_id, const std::string& refresh_token) {
  auto record = shared_signin::SharedRecord::new_(user_id, refresh_token);
  if (!record) throw std::runtime_error("invalid test record");
  put_text(record->to_json());
}

// Takes text unchecked, so tests can store invalid records.
void VaultFixture::put_text(std::string text) {
  m_store->put_raw(shell_credential(), std::move(text));
}

}  // namespace tavro::signin::testing
