// Test settings: loopback host names that the platform double serves (the
// test set-up maps them in /etc/hosts) and the throw-away keys the test
// set-up writes into TAVRO_TEST_PKI_DIR.
#include "tavro/config/settings.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace tavro::config {
namespace {

std::string pki(const char* name) { return std::string(TAVRO_TEST_PKI_DIR) + "/" + name; }

// Values the test set-up generates with the keys; read on first use.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

const Settings& settings() {
  static const Settings value{
      .platform_origin = "https://app.tavro.test",
      .platform_domain = "tavro.test",
      .second_service_origin = "https://studio.tavrolab.test",
      .extra_ca_file = pki("ca.pem"),
      .publisher =
          {
              .authenticode_ca_file = pki("publisher/authenticode-ca.pem"),
              .timestamp_ca_file = pki("publisher/timestamp-ca.pem"),
              .leaf_sha256_pins = read_lines(pki("publisher/leaf-pins.txt")),
              .openpgp_fingerprint = [] {
                auto lines = read_lines(pki("publisher/openpgp-fingerprint.txt"));
                return lines.empty() ? std::string() : lines.front();
              }(),
              .openpgp_keyring_file = pki("publisher/openpgp.gpg"),
          },
  };
  return value;
}

}  // namespace tavro::config
