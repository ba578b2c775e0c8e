// The three update steps on an UpdateSlot. Each begin gives its download a
// place of its own (folder.cpp), opened anew for every step and never
// through a link. An install seals the file read-only before it checks it,
// checks it through the descriptor that it then starts or whose path it hands
// over, and from then on nothing writes that file again.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tavro/handle.hpp>
#include <tavro/shell/process.hpp>

#include "pieces.hpp"

namespace tavro::shell {
namespace {

std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Appends and closes; a failing close counts as a failed write.
std::expected<void, std::string> append_to_file(const std::filesystem::path& path,
                                                const std::vector<std::uint8_t>& bytes) {
  auto fd = open_download_file(path, O_WRONLY | O_APPEND);
  if (!fd) return std::unexpected(os_error_text(fd.error()));
  if (auto written = write_all(fd->get(), bytes); !written) return written;
  if (::close(fd->release()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// Owner read only; an AppImage also owner execute, as it is started itself.
mode_t sealed_mode(const std::filesystem::path& path) {
  switch (installer_kind(path)) {
    case InstallerKind::AppImage:
      return 0500;
    case InstallerKind::Exe:
    case InstallerKind::Msi:
    case InstallerKind::Deb:
    case InstallerKind::Other:
      break;
  }
  return 0400;
}

// Moves the record forward, never back; a record begun since is left alone.
void advance_stage(UpdateSlot& slot, const std::filesystem::path& path, DownloadStage stage) {
  std::lock_guard guard(slot.lock);
  if (slot.download && slot.download->path == path && slot.download->stage < stage)
    slot.download->stage = stage;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return std::string(valid.get());
}

std::expected<std::string, std::string> begin_download(UpdateSlot& slot,
                                                       const std::filesystem::path& temp_dir,
                                                       std::string_view filename,
                                                       std::optional<std::uint64_t> total) {
  auto name = sanitize_installer_name(filename);
  if (!name) return std::unexpected(name.error());
  auto folder = prepare_update_folder(temp_dir);
  if (!folder) return std::unexpected(folder.error());
  auto path = create_download_place(*folder, *name);
  if (!path) return std::unexpected(path.error());
  std::optional<InstallerDownload> previous;
  {
    std::lock_guard guard(slot.lock);
    previous = std::exchange(slot.download,
                             InstallerDownload{.path = *path, .total = total.value_or(0), .received = 0});
  }
  // The download this one replaces goes, unless an installer was started from
  // it: that one may still be reading it.
  if (previous && previous->stage != DownloadStage::Started) remove_download(previous->path);
  return path_text(*path);
}

std::expected<std::uint64_t, std::string> append_chunk(UpdateHost& host, UpdateSlot& slot,
                                                       std::string_view data) {
  auto bytes = decode_base64(data);
  if (!bytes) return std::unexpected(bytes.error());
  UpdateProgress progress;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.download) return std::unexpected(std::string("no download in progress"));
    InstallerDownload& download = *slot.download;
    // A sealed file is read-only: the answer of a file that cannot be opened
    // for appending, for every user, root included.
    if (download.stage != DownloadStage::Receiving) return std::unexpected(os_error_text(EACCES));
    if (auto appended = append_to_file(download.path, *bytes); !appended)
      return std::unexpected(appended.error());
    download.received += bytes->size();
    progress.received = download.received;
    progress.total = download.total;
  }
  progress.percent = progress_percent(progress.received, progress.total);
  host.progress(progress);
  return progress.received;
}

std::expected<std::string, std::string> install_download(UpdateHost& host, UpdateSlot& slot) {
  InstallerDownload download;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.download) return std::unexpected(std::string("no download in progress"));
    download = *slot.download;
  }
  auto fd = open_download_file(download.path, O_RDONLY);
  struct stat info {};
  if (!fd || ::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 ||
      static_cast<std::uint64_t>(info.st_size) != download.received)
    return std::unexpected(std::string("incomplete download"));
  if (download.total != 0 && download.total != download.received)
    return std::unexpected(std::string("size mismatch"));
  // Sealed before the check: no chunk writes it from here on, and no other
  // begin can name it.
  if (::fchmod(fd->get(), sealed_mode(download.path)) != 0) return std::unexpected(os_error_text(errno));
  advance_stage(slot, download.path, DownloadStage::Sealed);
  const InstallerFile installer{.fd = fd->get(), .path = download.path};
  if (auto verified = host.verify(installer); !verified) return std::unexpected(verified.error());
  // The path handed over must still name the file that was checked.
  struct stat named {};
  if (::stat(download.path.c_str(), &named) != 0 || !same_file(named, info))
    return std::unexpected(std::string("installer damaged"));
  if (auto launched = host.launch(installer); !launched)
    return std::unexpected("Failed to start installer: " + launched.error());
  advance_stage(slot, download.path, DownloadStage::Started);
  host.installer_started();
  return path_text(download.path);
}

}  // namespace tavro::shell
