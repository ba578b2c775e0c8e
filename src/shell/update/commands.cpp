// The update commands as the dispatcher calls them: the flow of
// flow.cpp with the application handle, the system's temporary folder
// and the real installer check, start and exit.
#include <glib.h>

#include <system_error>
#include <tavro/shell/update/verify.hpp>
#include <tavro/webview/fatal.hpp>
#include <thread>

#include "pieces.hpp"

namespace tavro::shell {
namespace {

class AppUpdateHost final : public UpdateHost {
 public:
  explicit AppUpdateHost(webview::AppHandle& app) : m_app(app) {}
  void progress(const UpdateProgress& progress) override { (void)emit_update_progress(m_app, progress); }
  std::expected<void, std::string> verify(const InstallerFile& installer) override {
    return verify_installer(installer.fd, installer.path);
  }
  std::expected<void, std::string> launch(const InstallerFile& installer) override {
    return launch_installer(installer);
  }
  void installer_started() override {
    try {
      std::thread(exit_after_installer, m_app).detach();
    } catch (const std::system_error&) {
      webview::fatal("failed to spawn thread");
    }
  }

 private:
  webview::AppHandle& m_app;
};

}  // namespace

std::expected<std::string, std::string> update_begin(UpdateSlot& slot, const std::string& filename,
                                                     std::optional<std::uint64_t> total) {
  return begin_download(slot, g_get_tmp_dir(), filename, total);
}

std::expected<std::uint64_t, std::string> update_chunk(webview::AppHandle& app, UpdateSlot& slot,
                                                       std::string_view data) {
  AppUpdateHost host(app);
  return append_chunk(host, slot, data);
}

std::expected<std::string, std::string> update_install(webview::AppHandle& app, UpdateSlot& slot) {
  AppUpdateHost host(app);
  return install_download(host, slot);
}

}  // namespace tavro::shell
