// The download folder lives in the system's temporary folder, which other
// users can write to. Whoever could plant a symlink or their own folder there
// could redirect or swap the installer between its check and its start, so
// the folder is created private and any other is refused.
//
// Every download gets a place of its own inside "tavro-update": a folder made
// by mkdtemp, so that no other begin, in this shell or in another shell of
// the user, can name it, and in it the file, created exclusively. Whatever
// opens the file later walks the three levels one by one and follows no link
// on the way, so a link planted anywhere below the temporary folder is never
// taken for the download.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <tavro/shell/process.hpp>

#include "pieces.hpp"

namespace tavro::shell {
namespace {

constexpr std::string_view kPlacePattern = "dl-XXXXXX";

std::expected<UniqueFd, int> open_folder(int at, const char* name) {
  UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// The folder that holds the download's file, opened through "tavro-update".
std::expected<UniqueFd, int> open_place(const std::filesystem::path& path) {
  const std::filesystem::path place = path.parent_path();
  auto folder = open_folder(AT_FDCWD, place.parent_path().c_str());
  if (!folder) return std::unexpected(folder.error());
  return open_folder(folder->get(), place.filename().c_str());
}

}  // namespace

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

std::expected<std::filesystem::path, std::string> create_download_place(const std::filesystem::path& folder,
                                                                        std::string_view name) {
  std::string pattern = (folder / kPlacePattern).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(os_error_text(errno));
  const std::filesystem::path path = std::filesystem::path(pattern) / std::string(name);
  auto place = open_folder(AT_FDCWD, pattern.c_str());
  int code = place ? 0 : place.error();
  if (place) {
    UniqueFd file(::openat(place->get(), path.filename().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) return path;
    code = errno;
  }
  ::rmdir(pattern.c_str());
  return std::unexpected(os_error_text(code));
}

std::expected<UniqueFd, int> open_download_file(const std::filesystem::path& path, int flags) {
  auto place = open_place(path);
  if (!place) return std::unexpected(place.error());
  UniqueFd fd(::openat(place->get(), path.filename().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

void remove_download(const std::filesystem::path& path) {
  const std::filesystem::path place = path.parent_path();
  auto folder = open_folder(AT_FDCWD, place.parent_path().c_str());
  if (!folder) return;
  if (auto inside = open_folder(folder->get(), place.filename().c_str()))
    ::unlinkat(inside->get(), path.filename().c_str(), 0);
  ::unlinkat(folder->get(), place.filename().c_str(), AT_REMOVEDIR);
}

}  // namespace tavro::shell
