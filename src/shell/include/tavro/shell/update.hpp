// Self-update: the page announces an installer, sends it in base64 chunks and
// asks for it to be started. The three bodies run on the main thread inside
// the dispatcher; UpdateSlot's lock makes them safe from any thread.
#pragma once

#include <tavro/expected.hpp>
#include <tavro/webview/app.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tavro::shell {

struct InstallerDownload {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
};

// Managed state of the application, registered empty by the setup hook.
struct UpdateSlot {
  std::mutex m_lock;
  std::optional<InstallerDownload> m_download;
};

std::expected<std::string, std::string> update_begin(UpdateSlot& slot, const std::string& filename,
                                                     std::optional<std::uint64_t> total);
std::expected<std::uint64_t, std::string> update_chunk(webview::AppHandle& app, UpdateSlot& slot,
                                                       const std::string& data);
std::expected<std::string, std::string> update_install(webview::AppHandle& app, UpdateSlot& slot);

}  // namespace tavro::shell
