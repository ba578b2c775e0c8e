// The three update steps on an UpdateSlot. The record's file is opened anew
// for every step and never followed through a symlink.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tavro/handle.hpp>
#include <tavro/shell/process.hpp>

#include "update_internal.hpp"

namespace tavro::shell {
namespace {

// Takes an installer from first byte to launch in three calls that share the slot's m_download
// record, guarded by m_lock. begin_download creates an empty file and sets the record,
// append_chunk adds decoded bytes and counts them, and install_download compares the counts with
// the file before it verifies and launches. Without a record the last two refuse; a new
// begin_download replaces the record and starts the count at zero.
std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // A short write is continued: if 4 of 10 bytes went out, the next call writes 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Appends and closes; a failing close counts as a failed write.
std::expected<void, std::string> append_to_file(const std::filesystem::path& path,
                                                const std::vector<std::uint8_t>& bytes) {
  // There is no O_CREAT, so a file that has vanished since begin_download is an error rather than
  // a fresh file missing its start.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  // release() gives up ownership first, so the descriptor is not closed a second time by fd.
  if (::close(fd.release()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

// Text for messages and display: invalid UTF-8 is replaced, so the result may not name the file on
// disk.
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
  std::filesystem::path path = *folder / *name;
  // O_TRUNC empties a leftover of the same name; otherwise the appended chunks would land behind
  // old bytes.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(os_error_text(errno));
  fd.reset();
  {
    std::lock_guard lock(slot.m_lock);
    // Set only once the file exists, so a failed start leaves the earlier record in place. A total
    // of 0 stands for unknown.
    slot.m_download = InstallerDownload{.path = path, .total = total.value_or(0), .received = 0};
  }
  return path_text(path);
}

std::expected<std::uint64_t, std::string> append_chunk(UpdateHost& host, UpdateSlot& slot,
                                                       std::string_view data) {
  auto bytes = decode_base64(data);
  if (!bytes) return std::unexpected(bytes.error());
  UpdateProgress progress;
  {
    // Held across the write, so that chunks do not mix and the count stays in step with the file.
    std::lock_guard lock(slot.m_lock);
    if (!slot.m_download) return std::unexpected(std::string("no download in progress"));
    InstallerDownload& download = *slot.m_download;
    if (auto appended = append_to_file(download.path, *bytes); !appended)
      return std::unexpected(appended.error());
    // Counted only after a complete append. A failed one may leave part of its bytes in the file,
    // and install_download then refuses because the sizes differ.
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
    std::lock_guard lock(slot.m_lock);
    if (!slot.m_download) return std::unexpected(std::string("no download in progress"));
    // Works on a copy, so verification and launch do not hold the lock.
    download = *slot.m_download;
  }
  struct stat info {};
  if (::stat(download.path.c_str(), &info) != 0 || info.st_size == 0 ||
      static_cast<std::uint64_t>(info.st_size) != download.received)
    return std::unexpected(std::string("incomplete download"));
  // With 1000 bytes received and on disk but 1200 announced, the first test passes and this one
  // refuses.
  if (download.total != 0 && download.total != download.received)
    return std::unexpected(std::string("size mismatch"));
  if (auto verified = host.verify(download.path); !verified) return std::unexpected(verified.error());
  if (auto launched = host.launch(download.path); !launched)
    return std::unexpected("Failed to start installer: " + launched.error());
  host.installer_started();
  return path_text(download.path);
}

}  // namespace tavro::shell
