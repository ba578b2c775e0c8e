// Self-update: the page announces an installer, sends it in base64 chunks and
// asks for it to be started. The three bodies run on the main thread inside
// the dispatcher; UpdateSlot's lock makes them safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/app.hpp>

namespace tavro::shell {

// Where a download stands. Its file takes chunks until an install seals it
// read-only for the check; from then on nothing writes it again. Once an
// installer was started from it, it is never removed: the installer may read
// it long after the shell has gone.
enum class DownloadStage { Receiving, Sealed, Started };

// `path` is the file in a folder of its own that only this download's begin
// made: <temp>/tavro-update/<unique>/<installer name>.
struct InstallerDownload {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  DownloadStage stage = DownloadStage::Receiving;
};

// Managed state of the application, registered empty by the setup hook.
struct UpdateSlot {
  std::mutex lock;
  std::optional<InstallerDownload> download;
};

std::expected<std::string, std::string> update_begin(UpdateSlot& slot, const std::string& filename,
                                                     std::optional<std::uint64_t> total);
std::expected<std::uint64_t, std::string> update_chunk(webview::AppHandle& app, UpdateSlot& slot,
                                                       std::string_view data);
std::expected<std::string, std::string> update_install(webview::AppHandle& app, UpdateSlot& slot);

}  // namespace tavro::shell
