// The pieces of the self-update commands, apart from the application handle,
// so that they can be driven and tested on their own.
//
// Threads: UpdateSlot's lock guards the record, so every function may be
// called from any thread; the flow functions are called on the main thread
// by the update commands. The UpdateHost given to them is called on the
// thread that calls them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/handle.hpp>
#include <tavro/shell/update/commands.hpp>
#include <tavro/webview/app.hpp>
#include <vector>

namespace tavro::shell {

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

// An installer's kind by the ending of its file name, ASCII letters in any
// case; Other when none of the four fits.
enum class InstallerKind { Exe, Msi, AppImage, Deb, Other };
InstallerKind installer_kind(const std::filesystem::path& path);

// The page's file name reduced to an installer name, or "bad installer name" /
// "unsupported installer kind".
std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);

// Standard base64: white space skipped, '=' ends the text, trailing bits
// dropped; any other byte outside the alphabet is "bad base64".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// -1 when total is 0; else received/total in percent, halves away from zero, at most 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// {"received":…,"total":…,"percent":…}: compact, keys in this order.
std::string update_progress_json(const UpdateProgress& progress);

std::expected<void, std::string> emit_update_progress(webview::AppHandle& app,
                                                      const UpdateProgress& progress);

// The installer as install checks and starts it: a read-only descriptor of
// the sealed file, and the path under which that file is handed over.
struct InstallerFile {
  int fd = -1;
  std::filesystem::path path;
};

// Starts the installer by its kind, streams to the null device, not waited
// for. An AppImage is started from the descriptor itself, so its file must be
// executable already; the other kinds are handed the path.
std::expected<void, std::string> launch_installer(const InstallerFile& installer);

// Body of the installer-exit thread: 0.9 s, then exit code 0.
void exit_after_installer(webview::AppHandle app);

// The folder "tavro-update" inside temp_dir: created private (0700) when
// missing; refused when it is a symlink, another user's or writable by others.
std::expected<std::filesystem::path, std::string> prepare_update_folder(
    const std::filesystem::path& temp_dir);

// A download's own place inside that folder: a new folder (0700) that no other
// begin, in this shell or another, can name, holding the new empty file
// `name` (0600). Gives the file's path.
std::expected<std::filesystem::path, std::string> create_download_place(const std::filesystem::path& folder,
                                                                        std::string_view name);

// Opens a download's file, <folder>/<place>/<name>, with `flags`, following a
// link at none of the three; never blocks on a file that is not regular. The
// error is the errno.
std::expected<UniqueFd, int> open_download_file(const std::filesystem::path& path, int flags);

// Removes a download's file and then its place, when nothing else is in it.
// Failures are ignored: what cannot be removed stays.
void remove_download(const std::filesystem::path& path);

// What the flow needs from the application and the system.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual void progress(const UpdateProgress& progress) = 0;  // failures ignored
  virtual std::expected<void, std::string> verify(const InstallerFile& installer) = 0;
  virtual std::expected<void, std::string> launch(const InstallerFile& installer) = 0;
  virtual void installer_started() = 0;  // starts the installer-exit thread
};

std::expected<std::string, std::string> begin_download(UpdateSlot& slot,
                                                       const std::filesystem::path& temp_dir,
                                                       std::string_view filename,
                                                       std::optional<std::uint64_t> total);
std::expected<std::uint64_t, std::string> append_chunk(UpdateHost& host, UpdateSlot& slot,
                                                       std::string_view data);
std::expected<std::string, std::string> install_download(UpdateHost& host, UpdateSlot& slot);

// A path as text; parts that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tavro::shell
