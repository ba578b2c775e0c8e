#include "regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tavro/handle.hpp>

namespace tavro::webview::core {

namespace {

std::expected<void, FileError> check(const struct stat& info, std::size_t max_bytes) {
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError::NotRegular);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::unexpected(FileError::TooLarge);
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::string& path,
                                                                      std::size_t max_bytes) {
  // Looked at before opening: opening a device can itself do something (a
  // new pseudo-terminal for /dev/ptmx).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(FileError::Unreadable);
  if (auto fits = check(info, max_bytes); !fits) return std::unexpected(fits.error());
  // Without waiting, and looked at again: the name may have been swapped meanwhile.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(FileError::Unreadable);
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileError::Unreadable);
  if (auto fits = check(info, max_bytes); !fits) return std::unexpected(fits.error());

  // The size is a hint only (files in /proc say 0; a file may grow): read to
  // the end, but never past the bound.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes) +
                                  1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > max_bytes) return std::unexpected(FileError::TooLarge);
      bytes.resize(std::min(max_bytes + 1, std::max<std::size_t>(filled * 2, 4096)));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(FileError::Unreadable);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_bytes) return std::unexpected(FileError::TooLarge);
  bytes.resize(filled);
  return bytes;
}

}  // namespace tavro::webview::core
