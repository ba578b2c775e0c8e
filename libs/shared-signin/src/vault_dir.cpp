#include "tavro/shared_signin/vault_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "os_error.hpp"
#include "tavro/handle.hpp"
#include "tavro/shared_signin/record.hpp"
#include "tavro/shared_signin/text.hpp"

namespace tavro::shared_signin {
namespace {

constexpr const char* lock_file_name = "device.lock";
constexpr const char* marker_file_name = "signed-out-at";
constexpr auto stale_after = std::chrono::seconds(20);
constexpr auto retry_pause = std::chrono::milliseconds(40);
// A marker is a handful of digits; a larger file is not one.
constexpr std::size_t max_marker_bytes = 1 << 20;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::filesystem::path temporary_base() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error || base.empty()) return "/tmp";
  return base;
}

// Creates one directory level; an existing one is fine.
std::expected<void, std::string> make_one(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(detail::os_error_text(errno));
}

// Wall-clock age of the lock file, nullopt when its time cannot be read or
// lies in the future.
std::optional<std::chrono::nanoseconds> lock_age(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  const auto written =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(now) - written;
  if (age.count() < 0) return std::nullopt;
  return age;
}

enum class Created { Yes, Exists, Failed };

Created create_lock_file(const std::filesystem::path& path, int& error_number) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    error_number = errno;
    return error_number == EEXIST ? Created::Exists : Created::Failed;
  }
  const std::string content = std::to_string(::getpid()) + "\n";
  // A failed write still holds the lock: the file's existence is what counts.
  [[maybe_unused]] const ssize_t written = ::write(fd.get(), content.data(), content.size());
  return Created::Yes;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > max_marker_bytes) return std::nullopt;
  }
  return content;
}

}  // namespace

std::string vault_dir_name(std::string_view home) {
  std::uint32_t hash = 0x84222325u;
  for (const char ch : home) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x1b3u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", hash);
  return std::string("tavro-signin-") + digits;
}

std::filesystem::path shared_vault_dir() {
  const std::string chosen = env_text("TAVRO_SIGNIN_DIR");
  if (!chosen.empty()) return std::filesystem::path(chosen);
  const std::string runtime = env_text("XDG_RUNTIME_DIR");
  const std::filesystem::path base = runtime.empty() ? temporary_base() : std::filesystem::path(runtime);
  std::string home = env_text("HOME");
  if (!is_valid_utf8(home)) home.clear();
  return base / vault_dir_name(home);
}

VaultLock::VaultLock(VaultLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_armed(std::exchange(other.m_armed, false)) {}

VaultLock& VaultLock::operator=(VaultLock&& other) noexcept {
  if (this != &other) {
    drop();
    m_path = std::move(other.m_path);
    m_armed = std::exchange(other.m_armed, false);
  }
  return *this;
}

void VaultLock::drop() noexcept {
  if (!m_armed) return;
  m_armed = false;
  ::unlink(m_path.c_str());
}

std::expected<void, std::string> ensure_vault_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("empty vault directory"));
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part == partial.root_path() || part == partial.root_directory() || part == partial.root_name())
      continue;
    if (auto made = make_one(partial); !made) return made;
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(detail::os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return std::unexpected(std::string("vault directory is a symbolic link"));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string("vault directory is not a directory"));
  if (info.st_uid != ::geteuid())
    return std::unexpected(std::string("vault directory belongs to another user"));
  if (info.st_mode & S_IWOTH) return std::unexpected(std::string("vault directory is writable by others"));
  return {};
}

std::expected<VaultLock, LockError> acquire_vault_lock(const std::filesystem::path& dir,
                                                       std::chrono::nanoseconds timeout) {
  if (auto ready = ensure_vault_dir(dir); !ready) {
    return std::unexpected(LockError{LockFailure::Error, ready.error()});
  }
  const std::filesystem::path path = dir / lock_file_name;
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    int error_number = 0;
    switch (create_lock_file(path, error_number)) {
      case Created::Yes:
        return VaultLock(path);
      case Created::Failed:
        return std::unexpected(LockError{LockFailure::Error, detail::os_error_text(error_number)});
      case Created::Exists:
        break;
    }
    const auto age = lock_age(path);
    if (age && *age > stale_after) {
      // A stale lock is taken over at once. When it cannot be removed the
      // wait below applies, so a stuck file ends in busy instead of spinning.
      if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - started >= timeout) {
      return std::unexpected(LockError{LockFailure::Busy, {}});
    }
    std::this_thread::sleep_for(retry_pause);
  }
}

std::optional<std::int64_t> parse_signed_out_at(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view rest = trim_white_space(text);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  // Accumulated as a negative number so that the smallest value fits too.
  std::int64_t value = 0;
  for (const char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const int digit = ch - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  const std::optional<std::string> content = read_small_file(dir / marker_file_name);
  if (!content) return 0;
  return parse_signed_out_at(*content).value_or(0);
}

std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& dir, std::int64_t value) {
  const std::filesystem::path path = dir / marker_file_name;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(detail::os_error_text(errno));
  const std::string content = std::to_string(value) + "\n";
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd.get(), content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::os_error_text(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd.release()) != 0) return std::unexpected(detail::os_error_text(errno));
  return {};
}

std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous) {
  // At the largest value there is nothing larger to write; it stays.
  const std::int64_t after_previous = previous == INT64_MAX ? INT64_MAX : previous + 1;
  return std::max(now, after_previous);
}

}  // namespace tavro::shared_signin
