/*
 * Locates the build's files from paths compiled in, and prepares the keys and the network once per
 * test process. Both preparation steps keep a flag under a mutex and set it only on success, so a
 * failed attempt is made again at the next call. Commands run through run_capture(), which also
 * bounds how long they may take.
 */
#include "tavro/e2e/harness.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

#include "tavro/e2e/child.hpp"
#include "tavro/handle.hpp"

namespace tavro::e2e {
namespace {

using tavro::UniqueFd;

// Reads errno, so it must be called directly after the failing call, before anything else can
// change it.
std::string os_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Loopback up, plus a second loopback address for getaddrinfo's AI_ADDRCONFIG
// (GLib's resolver, so WebKit, asks for it): with 127.0.0.1 alone it counts
// no IPv4 address as configured and resolves no name at all.
std::expected<void, std::string> bring_loopback_up() {
  // The child processes inherit the network namespace of the calling thread, so this changes the
  // private loopback interface only if unshare() has already succeeded.
  for (const auto& argv : {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
                           std::vector<std::string>{"ip", "addr", "add", "127.0.0.2/8", "dev", "lo"}}) {
    auto done = run_capture(argv, 10s);
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace

std::filesystem::path source_dir() {
  return TAVRO_SOURCE_DIR;
}
std::filesystem::path binary_dir() {
  return TAVRO_BINARY_DIR;
}
std::filesystem::path pki_dir() {
  return TAVRO_TEST_PKI_DIR;
}
std::filesystem::path ca_file() {
  return pki_dir() / "ca.pem";
}
std::filesystem::path testbed_binary() {
  return binary_dir() / "src/app/tavro-shell-testbed";
}
std::filesystem::path product_binary() {
  return binary_dir() / "src/app/tavro-shell";
}
std::filesystem::path pages_dir() {
  return source_dir() / "tests/e2e/pages";
}

// DISPLAY and the bus address need only be set, whatever their value; the flag must be exactly
// "1".
bool inside_harness() {
  const char* flag = std::getenv("TAVRO_HARNESS");
  return flag && std::string_view(flag) == "1" && std::getenv("DISPLAY") &&
         std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

std::expected<void, std::string> ensure_test_pki() {
  static std::mutex mutex;
  static bool done = false;
  std::lock_guard guard(mutex);
  if (done) return {};
  std::error_code ec;
  std::filesystem::create_directories(pki_dir().parent_path(), ec);
  // The same lock with-harness takes: concurrent tests agree on one set of keys.
  const auto lock_path = pki_dir().string() + ".lock";
  // The lock goes with the descriptor when the function returns. O_CLOEXEC keeps it from the
  // scripts, so a process they leave behind cannot hold the lock on.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) return std::unexpected(os_error("open pki lock"));
  // Waits without a time limit while another process holds the lock.
  if (::flock(lock.get(), LOCK_EX) != 0) return std::unexpected(os_error("flock pki lock"));
  const auto scripts = source_dir() / "tests/harness";
  for (const char* script : {"make-test-pki", "make-publisher-pki"}) {
    // A script that is absent is skipped and does not count as an error.
    if (!std::filesystem::exists(scripts / script)) continue;
    auto made = run_capture({"bash", (scripts / script).string(), pki_dir().string()}, 120s);
    if (!made) return std::unexpected(std::string(script) + ": " + made.error());
  }
  done = true;
  return {};
}

std::expected<void, std::string> enter_private_network() {
  static std::mutex mutex;
  static bool done = false;
  std::lock_guard guard(mutex);
  if (done) return {};
  // Affects the calling thread alone: threads that already run stay in the old network, which is
  // why this must come before any are started.
  if (::unshare(CLONE_NEWNET) != 0) return std::unexpected(os_error("unshare(CLONE_NEWNET)"));
  auto up = bring_loopback_up();
  if (!up) return up;
  done = true;
  return {};
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavro-e2e.XXXXXX").string();
  // mkdtemp() writes the chosen name over the X characters, so it needs the string's own writable
  // buffer. The folder it makes is open to its owner only.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  m_path = pattern;
}

// The error code form does not throw on a failed removal, which a destructor must not do; what
// cannot be removed stays behind.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace tavro::e2e
