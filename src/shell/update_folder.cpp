// The download folder lives in the system's temporary folder, which other
// users can write to. Whoever could plant a symlink or their own folder there
// could redirect or swap the installer between its check and its start, so
// the folder is created private and any other is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <tavro/shell/process.hpp>

#include "update_internal.hpp"

namespace tavro::shell {

std::expected<std::filesystem::path, std::string> prepare_update_folder(
    const std::filesystem::path& temp_dir) {
  std::error_code ec;
  std::filesystem::create_directories(temp_dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::filesystem::path folder = temp_dir / "tavro-update";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return std::unexpected(std::string("update folder is a symlink"));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  if (info.st_uid != ::geteuid())
    return std::unexpected(std::string("update folder belongs to another user"));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(std::string("update folder is writable by others"));
  return folder;
}

}  // namespace tavro::shell
