#include "tavro/shell/verify_installer.hpp"

namespace tavro::shell {

// Until the per-kind checks land, nothing is trusted.
std::expected<void, std::string> verify_installer(const std::filesystem::path& path) {
  return verify_installer(path, config::settings().publisher);
}

std::expected<void, std::string> verify_installer(const std::filesystem::path&,
                                                  const config::PublisherIdentity&) {
  return std::unexpected(std::string("signature check unavailable"));
}

}  // namespace tavro::shell
