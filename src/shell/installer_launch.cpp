#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tavro/shell/process.hpp>

#include "update_internal.hpp"

namespace tavro::shell {
namespace {

ProcessSpec installer_spec(const std::filesystem::path& path) {
  ProcessSpec spec;
  switch (installer_kind(path)) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
      // "start" takes its first quoted argument as a window title, hence the empty one.
      spec.program = "cmd";
      spec.args = {"/C", "start", "", path.string(), "/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::AppImage:
      spec.program = path.string();
      break;
    case InstallerKind::Deb:
    case InstallerKind::Other:
      spec.program = "xdg-open";
      spec.args = {path.string()};
      break;
  }
  spec.stdout_mode = Stream::Null;
  spec.stderr_mode = Stream::Null;
  return spec;
}

}  // namespace

std::expected<void, std::string> launch_installer(const std::filesystem::path& path) {
  ProcessSpec spec = installer_spec(path);
  // The download is written without execute permission; an AppImage must be
  // made runnable (for its owner only) before it can be started.
  if (spec.program == path.string() && ::chmod(path.c_str(), 0700) != 0)
    return std::unexpected(os_error_text(errno));
  return spawn_detached(spec);
}

}  // namespace tavro::shell
