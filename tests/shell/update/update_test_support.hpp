// Helpers of the update tests: private temporary folders, files, and the
// fixtures and publisher identity that the CTest set-up makes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tavro/config/settings.hpp>
#include <thread>
#include <vector>

namespace tavro::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavro-update-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Polls for `done` with a generous hang guard (not a speed assertion).
template <typename F>
bool eventually(F done, std::chrono::seconds guard = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline fs::path fixture(const std::string& name) {
  return fs::path(TAVRO_UPDATE_FIXTURES) / name;
}

inline std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The publisher identity of the test keys; `sub` selects a second identity
// (for example "expired/") whose OpenPGP key the fixtures also used.
inline config::PublisherIdentity test_publisher(const std::string& sub = "") {
  const fs::path dir = fs::path(TAVRO_TEST_PKI_DIR) / "publisher";
  config::PublisherIdentity publisher;
  publisher.authenticode_ca_file = (dir / "authenticode-ca.pem").string();
  publisher.timestamp_ca_file = (dir / "timestamp-ca.pem").string();
  publisher.leaf_sha256_pins = lines_of(dir / "leaf-pins.txt");
  auto fingerprint = lines_of(dir / sub / "openpgp-fingerprint.txt");
  publisher.openpgp_fingerprint = fingerprint.empty() ? "" : fingerprint.front();
  publisher.openpgp_keyring_file = (dir / sub / "openpgp.gpg").string();
  return publisher;
}

}  // namespace tavro::test
