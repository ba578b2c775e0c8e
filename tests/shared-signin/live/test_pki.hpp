// Throw-away keys and certificates for one test run: a CA and a server
// certificate for localhost and 127.0.0.1 signed by it.
#pragma once

#include <filesystem>

namespace tavro::shared_signin::testing_live {

struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// Made once per process, in a temporary directory removed at exit.
const TestPki& test_pki();

}  // namespace tavro::shared_signin::testing_live
