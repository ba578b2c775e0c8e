// Built-in settings. The product and the testbed executables are the same
// code linked with a different settings library (settings_product.cpp or
// settings_testbed.cpp); nothing here is read at run time from a file or
// the environment. Immutable: any thread.
#pragma once

#include <string>
#include <vector>

namespace tavro::config {

// Who may sign an installer the shell starts.
struct PublisherIdentity {
  std::string authenticode_ca_file;          // PEM: the publisher's code-signing root(s)
  std::string timestamp_ca_file;             // PEM: the time-stamping root(s)
  std::vector<std::string> leaf_sha256_pins;  // lower-case hex SHA-256 of the leaf certificates (current, next)
  std::string openpgp_fingerprint;           // upper-case hex primary-key fingerprint
  std::string openpgp_keyring_file;          // binary keyring holding only that key
};

struct Settings {
  std::string platform_origin;        // https origin without trailing slash
  std::string platform_domain;        // the domain that holds the platform origin's host
  std::string second_service_origin;  // https origin of the maker's second service
  std::string extra_ca_file;          // empty: system trust store only (product); test CA (testbed)
  PublisherIdentity publisher;
};

// Defined by the settings library linked into the executable.
const Settings& settings();

// The built-in panel address: the platform origin + "/app/robotics?standalone=1&sv=1.0.0.26".
std::string panel_address();

}  // namespace tavro::config
