// The installer check: by the file's kind, the signature format that kind
// carries, always against the publisher identity of the settings.
#include "tavro/shell/verify_installer.hpp"

#include "update_internal.hpp"
#include "verify_internal.hpp"

namespace tavro::shell {

std::expected<void, std::string> verify_installer(const std::filesystem::path& path) {
  return verify_installer(path, config::settings().publisher);
}

std::expected<void, std::string> verify_installer(const std::filesystem::path& path,
                                                  const config::PublisherIdentity& publisher) {
  switch (installer_kind(path)) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
      return verify::verify_authenticode(path, publisher);
    case InstallerKind::AppImage:
      return verify::verify_appimage(path, publisher);
    case InstallerKind::Deb:
      return verify::verify_deb(path, publisher);
    case InstallerKind::Other:
      break;
  }
  return verify::refuse(verify::kNotSigned);
}

}  // namespace tavro::shell
