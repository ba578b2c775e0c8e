// The installer check: by the file's kind, the signature format that kind
// carries, always against the publisher identity of the settings.
#include "tavro/shell/verify_installer.hpp"

#include <algorithm>

#include "verify_internal.hpp"

namespace tavro::shell {
namespace {

std::string lower_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return name;
}

}  // namespace

std::expected<void, std::string> verify_installer(const std::filesystem::path& path) {
  return verify_installer(path, config::settings().publisher);
}

std::expected<void, std::string> verify_installer(const std::filesystem::path& path,
                                                  const config::PublisherIdentity& publisher) {
  const std::string kind = lower_file_name(path);
  if (kind.ends_with(".exe") || kind.ends_with(".msi")) return verify::verify_authenticode(path, publisher);
  if (kind.ends_with(".appimage")) return verify::verify_appimage(path, publisher);
  if (kind.ends_with(".deb")) return verify::verify_deb(path, publisher);
  return verify::refuse(verify::kNotSigned);
}

}  // namespace tavro::shell
