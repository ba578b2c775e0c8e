// The installer check: by the file's kind, the signature format that kind
// carries, always against the publisher identity of the settings.
#include <fcntl.h>

#include <tavro/handle.hpp>

#include "../pieces.hpp"
#include "pieces.hpp"
#include "tavro/shell/update/verify.hpp"

namespace tavro::shell {

// Accepts or refuses an installer by its signature, with an empty result for acceptance and a
// short text for refusal. The overloads end in the last one, where the name only picks the checker
// and the descriptor supplies the bytes. Forms without a publisher take it from the settings at
// the time of the call.
std::expected<void, std::string> verify_installer(const std::filesystem::path& path) {
  return verify_installer(path, config::settings().publisher);
}

std::expected<void, std::string> verify_installer(const std::filesystem::path& path,
                                                  const config::PublisherIdentity& publisher) {
  // An unknown kind is refused before the file is opened.
  if (installer_kind(path) == InstallerKind::Other) return verify::refuse(verify::kNotSigned);
  // O_NOFOLLOW refuses a symlink as the last path component, and O_NONBLOCK keeps the open from
  // hanging on a FIFO.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return verify::refuse(verify::kDamaged);
  return verify_installer(fd.get(), path, publisher);
}

std::expected<void, std::string> verify_installer(int fd, const std::filesystem::path& name) {
  return verify_installer(fd, name, config::settings().publisher);
}

std::expected<void, std::string> verify_installer(int fd, const std::filesystem::path& name,
                                                  const config::PublisherIdentity& publisher) {
  switch (installer_kind(name)) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
      return verify::verify_authenticode(fd, publisher);
    case InstallerKind::AppImage:
      return verify::verify_appimage(fd, publisher);
    case InstallerKind::Deb:
      return verify::verify_deb(fd, publisher);
    case InstallerKind::Other:
      break;
  }
  return verify::refuse(verify::kNotSigned);
}

}  // namespace tavro::shell
