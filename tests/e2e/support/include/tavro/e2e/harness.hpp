// What an end-to-end test needs from the harness (tests/harness/with-harness):
// where the build and the test keys are, and a private network of its own so
// that each test's platform double can own 127.0.0.1:443. Main thread of the
// test process, before it starts any thread.
#pragma once

#include <filesystem>
#include <string>
#include <tavro/expected.hpp>

namespace tavro::e2e {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// The keys the testbed build trusts (the folder compiled into it).
std::filesystem::path pki_dir();
std::filesystem::path ca_file();
std::filesystem::path testbed_binary();  // tavro-shell-testbed
std::filesystem::path product_binary();  // tavro-shell
std::filesystem::path pages_dir();       // tests/e2e/pages, served by the double

// True when the process runs under with-harness (display, bus, host names).
bool inside_harness();

// Writes the test CA and server certificate into pki_dir() unless they are
// there and valid; also the publisher keys when their script exists.
std::expected<void, std::string> ensure_test_pki();

// Moves the calling thread, and so every thread and process it starts later,
// into a new network namespace with the loopback interface up. Idempotent
// within a process. Needs the harness's privileges.
std::expected<void, std::string> enter_private_network();

// A fresh folder under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace tavro::e2e
