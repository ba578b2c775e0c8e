/*
 * Holds one constant Settings value, built on the first call and shared by reference from then on.
 * The testbed settings define the same function, so a program can link only one of the two.
 */
#include "tavro/config/settings.hpp"

namespace tavro::config {

const Settings& settings() {
  static const Settings value{
      .platform_origin = "https://app.tavro.io",
      .platform_domain = "tavro.io",
      .second_service_origin = "https://studio.tavrolab.io",
      .extra_ca_file = "",
      .publisher =
          {
              .authenticode_ca_file = "/usr/share/tavro-shell/publisher/authenticode-ca.pem",
              .timestamp_ca_file = "/usr/share/tavro-shell/publisher/timestamp-ca.pem",
              .leaf_sha256_pins = {},
              .openpgp_fingerprint = "",
              .openpgp_keyring_file = "/usr/share/tavro-shell/publisher/openpgp.gpg",
          },
  };
  return value;
}

}  // namespace tavro::config
