#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tavro/shell/process.hpp>

#include "update_internal.hpp"

namespace tavro::shell {
namespace {

std::string lower_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return name;
}

ProcessSpec installer_spec(const std::filesystem::path& path) {
  std::string kind = lower_file_name(path);
  ProcessSpec spec;
  if (kind.ends_with(".exe") || kind.ends_with(".msi")) {
    // "start" takes its first quoted argument as a window title, hence the empty one.
    spec.program = "cmd";
    spec.args = {"/C", "start", "", path.string(), "/S", "/UPDATE", "/R"};
  } else if (kind.ends_with(".appimage")) {
    spec.program = path.string();
  } else {
    spec.program = "xdg-open";
    spec.args = {path.string()};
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
