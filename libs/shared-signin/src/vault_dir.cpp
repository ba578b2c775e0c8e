#include "tavro/shared_signin/vault_dir.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "tavro/handle.hpp"
#include "tavro/os_error.hpp"
#include "tavro/shared_signin/log.hpp"
#include "tavro/shared_signin/record.hpp"
#include "tavro/shared_signin/text.hpp"

namespace tavro::shared_signin {
namespace {

constexpr const char* kLockFileName = "device.lock";
constexpr const char* kMarkerFileName = "signed-out-at";
constexpr auto kStaleAfter = std::chrono::seconds(20);
constexpr auto kRetryPause = std::chrono::milliseconds(40);
// A marker is a handful of digits; a larger file is not one.
constexpr std::size_t kMaxMarkerBytes = 1 << 20;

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
  return std::unexpected(os_error_text(errno));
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

// Owners whose folders and files the sign-in uses: this user, and root, who
// owns shared folders such as /tmp and can change anything anyway.
bool trusted_owner(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

// Why a folder may not hold the vault, or nullptr. A folder that others may
// write to is only safe with the sticky bit, which keeps them from removing
// or replacing this user's files in it.
const char* directory_fault(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (!trusted_owner(info.st_uid)) return "belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
    return "is writable by others without the sticky bit";
  return nullptr;
}

struct DirError {
  int error_number = 0;  // the system's, when the folder could not be opened; 0 when it was refused
  std::string text;
};

// The vault folder as a path handle, checked on the handle itself, so that
// what is checked is what the marker is then opened and written in.
std::expected<UniqueFd, DirError> open_vault_dir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    const int error_number = errno;
    return std::unexpected(DirError{error_number, os_error_text(error_number)});
  }
  if (const char* fault = directory_fault(info))
    return std::unexpected(DirError{0, "vault directory " + dir.string() + " " + fault});
  return fd;
}

// The marker is read on every watcher tick: a refusal that stays is said
// once, and again only after a read went well or the reason changed.
class RefusalNotice {
 public:
  void say(const std::string& why) {
    std::lock_guard lock(m_mutex);
    if (why == m_said) return;
    m_said = why;
    log_line("sign-out marker not read: " + why);
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_said.clear();
  }

 private:
  std::mutex m_mutex;
  std::string m_said;
};

RefusalNotice& refusal_notice() {
  // Never destroyed: the watcher's thread may still read while the process exits.
  static RefusalNotice* const notice = new RefusalNotice;
  return *notice;
}

// The marker's text; nullopt when there is none or it may not be used. It is
// opened without following a link and without blocking, and must be a
// regular file of a trusted owner: a FIFO or device would hang the reader.
std::optional<std::string> read_marker_text(const std::filesystem::path& dir) {
  auto dir_fd = open_vault_dir(dir);
  if (!dir_fd) {
    if (dir_fd.error().error_number == ENOENT) {
      refusal_notice().clear();
    } else {
      refusal_notice().say(dir_fd.error().error_number == 0
                               ? dir_fd.error().text
                               : "vault directory " + dir.string() + ": " + dir_fd.error().text);
    }
    return std::nullopt;
  }
  const std::string shown = (dir / kMarkerFileName).string();
  UniqueFd fd(
      ::openat(dir_fd->get(), kMarkerFileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int error_number = errno;
    if (error_number == ENOENT) {
      refusal_notice().clear();
    } else {
      refusal_notice().say(error_number == ELOOP ? shown + " is a symbolic link"
                                                 : shown + ": " + os_error_text(error_number));
    }
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    refusal_notice().say(shown + " is not a regular file");
    return std::nullopt;
  }
  if (!trusted_owner(info.st_uid)) {
    refusal_notice().say(shown + " belongs to another user");
    return std::nullopt;
  }
  refusal_notice().clear();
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
    if (content.size() > kMaxMarkerBytes) return std::nullopt;
  }
  return content;
}

// A name for the new marker beside the old one. Unpredictable, since others
// may create names in a shared folder; the exclusive creation decides.
std::string temporary_marker_name() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<std::uint64_t>(::getpid());
  }
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(".") + kMarkerFileName + "." + suffix;
}

// Shows a chosen folder reached through a link as the folder it names, so
// that every check sees that folder itself. Only the last component is
// followed, and only once.
std::filesystem::path through_last_link(const std::filesystem::path& chosen) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(chosen.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return chosen;
  const std::filesystem::path named(std::string(target, static_cast<std::size_t>(length)));
  return named.is_absolute() ? named : chosen.parent_path() / named;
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
  if (!chosen.empty()) return through_last_link(chosen);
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
  auto checked = open_vault_dir(dir);
  if (!checked) return std::unexpected(std::move(checked.error().text));
  return {};
}

std::expected<VaultLock, LockError> acquire_vault_lock(const std::filesystem::path& dir,
                                                       std::chrono::nanoseconds timeout) {
  if (auto ready = ensure_vault_dir(dir); !ready) {
    return std::unexpected(LockError{LockFailure::Error, ready.error()});
  }
  const std::filesystem::path path = dir / kLockFileName;
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    int error_number = 0;
    switch (create_lock_file(path, error_number)) {
      case Created::Yes:
        return VaultLock(path);
      case Created::Failed:
        return std::unexpected(LockError{LockFailure::Error, os_error_text(error_number)});
      case Created::Exists:
        break;
    }
    const auto age = lock_age(path);
    if (age && *age > kStaleAfter) {
      // A stale lock is taken over at once. When it cannot be removed the
      // wait below applies, so a stuck file ends in busy instead of spinning.
      if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - started >= timeout) {
      return std::unexpected(LockError{LockFailure::Busy, {}});
    }
    std::this_thread::sleep_for(kRetryPause);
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
  const std::optional<std::string> content = read_marker_text(dir);
  if (!content) return 0;
  return parse_signed_out_at(*content).value_or(0);
}

std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& dir, std::int64_t value) {
  auto dir_fd = open_vault_dir(dir);
  if (!dir_fd) return std::unexpected(std::move(dir_fd.error().text));
  // A new file renamed over the marker: whatever stands at the marker's name
  // (a link included) is replaced, never written through, and a reader sees
  // the old text or the new one.
  std::string name;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    name = temporary_marker_name();
    fd.reset(
        ::openat(dir_fd->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  if (!fd) return std::unexpected(std::string("no free name for the new sign-out marker"));
  const auto fail = [&](int error_number) {
    ::unlinkat(dir_fd->get(), name.c_str(), 0);
    return std::unexpected(os_error_text(error_number));
  };
  const std::string content = std::to_string(value) + "\n";
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd.get(), content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd.release()) != 0) return fail(errno);
  if (::renameat(dir_fd->get(), name.c_str(), dir_fd->get(), kMarkerFileName) != 0) return fail(errno);
  return {};
}

std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous) {
  // At the largest value there is nothing larger to write; it stays.
  const std::int64_t after_previous = previous == INT64_MAX ? INT64_MAX : previous + 1;
  return std::max(now, after_previous);
}

}  // namespace tavro::shared_signin
