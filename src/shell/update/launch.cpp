// Starting the installer, and leaving so that it can replace the shell.
#include <unistd.h>

#include <chrono>
#include <optional>
#include <tavro/shell/process.hpp>
#include <thread>

#include "pieces.hpp"

namespace tavro::shell {
namespace {

// None for a file of no installer kind: nothing starts it.
std::optional<ProcessSpec> installer_spec(const InstallerFile& installer) {
  const std::string path = installer.path.string();
  ProcessSpec spec;
  switch (installer_kind(installer.path)) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
      // "start" takes its first quoted argument as a window title, hence the empty one.
      spec.program = "cmd";
      spec.args = {"/C", "start", "", path, "/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::AppImage:
      // The checked file itself runs, whatever its name has come to mean since.
      spec.program = path;
      spec.program_fd = installer.fd;
      break;
    case InstallerKind::Deb:
      spec.program = "xdg-open";
      spec.args = {path};
      break;
    case InstallerKind::Other:
      return std::nullopt;
  }
  spec.stdout_mode = Stream::Null;
  spec.stderr_mode = Stream::Null;
  return spec;
}

}  // namespace

std::expected<void, std::string> launch_installer(const InstallerFile& installer) {
  auto spec = installer_spec(installer);
  if (!spec) return std::unexpected(std::string("unsupported installer kind"));
  return spawn_detached(*spec);
}

// The installer runs on its own; the shell leaves so that the installer can
// replace it. Nothing is registered that could hold the exit back.
void exit_after_installer(webview::AppHandle app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  if (app.exit(0)) return;
  app.cleanup_before_exit();
  ::_exit(0);
}

}  // namespace tavro::shell
