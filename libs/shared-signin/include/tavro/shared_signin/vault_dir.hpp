// The vault directory, its lock file "device.lock" and the sign-out marker
// "signed-out-at": a file format shared with the sibling shells.
// Any thread; the lock excludes threads and processes alike (it is not re-entrant).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>

namespace tavro::shared_signin {

// TAVRO_SIGNIN_DIR unchanged when set and not empty (when its last component
// is a symbolic link, the folder that link names); else XDG_RUNTIME_DIR (or
// the temporary directory) joined with "tavro-signin-" and the hash of HOME.
std::filesystem::path shared_vault_dir();
// The name part alone, for a given HOME text (empty when unset).
std::string vault_dir_name(std::string_view home);

// Guard of "device.lock": removes the file when it ends. Move-only.
class VaultLock {
 public:
  VaultLock(std::filesystem::path path) : m_path(std::move(path)), m_armed(true) {}
  VaultLock(VaultLock&& other) noexcept;
  VaultLock& operator=(VaultLock&& other) noexcept;
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;
  ~VaultLock() { drop(); }

  // Removes the lock file once; later calls do nothing.
  void drop() noexcept;
  const std::filesystem::path& path() const { return m_path; }
  bool armed() const { return m_armed; }

 private:
  std::filesystem::path m_path;
  bool m_armed = false;
};

enum class LockFailure { Busy, Error };
struct LockError {
  LockFailure kind = LockFailure::Busy;
  std::string text;  // the system's message for Error; empty for Busy
};

// Creates the directory (0700) and checks it as ensure_vault_dir does, then
// takes the lock file exclusively, trying every 40 ms until `timeout` has
// passed on the monotonic clock. A lock file more than 20 s old is stale and
// taken over.
std::expected<VaultLock, LockError> acquire_vault_lock(const std::filesystem::path& dir,
                                                       std::chrono::nanoseconds timeout);

// Creates the vault directory with missing parents (0700) and checks that it
// may hold the vault: a directory, not a symbolic link, owned by this user or
// root, writable by group or others only with the sticky bit.
std::expected<void, std::string> ensure_vault_dir(const std::filesystem::path& dir);

// The marker's value; 0 on any failure. Read only from a directory that passes
// the check above, and only from a regular file of this user or root, opened
// without following a link and without blocking. A refusal is said on
// standard error once, not on every read.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// The marker file's text rule: trimmed Unicode white space, optional sign, digits.
std::optional<std::int64_t> parse_signed_out_at(std::string_view text);
// Replaces the marker with `value` in decimal and a line feed: a new file in
// the (checked) directory, renamed over whatever stands at the marker's name.
std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& dir, std::int64_t value);
// The value a sign-out writes: the larger of now and previous + 1.
std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous);

}  // namespace tavro::shared_signin
