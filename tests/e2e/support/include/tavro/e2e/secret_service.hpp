// A private Secret Service for one test: its own D-Bus session bus and an
// unlocked throw-away gnome-keyring, so that tests of the credential store do
// not share the harness's keyring. Give `bus_address()` to the processes under
// test as DBUS_SESSION_BUS_ADDRESS (use_in_this_process() sets it here too).
// Thread that owns the object.
#pragma once

#include <memory>
#include <string>
#include <tavro/e2e/child.hpp>
#include <tavro/expected.hpp>

namespace tavro::e2e {

class SecretService {
 public:
  static std::expected<std::unique_ptr<SecretService>, std::string> start();
  ~SecretService();

  const std::string& bus_address() const { return m_address; }
  void use_in_this_process() const;

 private:
  SecretService() = default;
  std::unique_ptr<TempDir> m_dir;
  std::unique_ptr<Child> m_bus;
  std::unique_ptr<Child> m_keyring;
  std::string m_address;
};

}  // namespace tavro::e2e
