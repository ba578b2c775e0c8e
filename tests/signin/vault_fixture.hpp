// A private vault for one test: a fresh directory, an in-memory credential
// store and the scripted platform, joined in a SigninConfig.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tavro/shared_signin/vault.hpp>

#include "fake_platform.hpp"

namespace tavro::signin::testing {

inline constexpr const char* kOrigin = "https://app.tavro.test";

class VaultFixture {
 public:
  VaultFixture();
  ~VaultFixture();
  VaultFixture(const VaultFixture&) = delete;
  VaultFixture& operator=(const VaultFixture&) = delete;

  const std::filesystem::path& dir() const { return m_dir; }
  const shared_signin::SigninConfig& config() const { return *m_config; }
  FakePlatform& platform() { return m_platform; }
  shared_signin::MemoryStore& store() { return *m_store; }

  // The stored secret as it is, or nullopt when none.
  std::optional<std::string> stored_text();
  void store_record(const std::string& user_id, const std::string& refresh_token);
  void put_text(std::string text);

 private:
  std::filesystem::path m_dir;
  FakePlatform m_platform;
  std::unique_ptr<shared_signin::MemoryStore> m_store;
  std::unique_ptr<shared_signin::SigninConfig> m_config;
};

}  // namespace tavro::signin::testing
