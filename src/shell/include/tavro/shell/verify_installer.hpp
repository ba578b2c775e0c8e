// The check that a downloaded installer carries a valid code signature of the
// publisher named in the settings. Main thread (runs inside a synchronous
// command) or any thread: it keeps no state.
#pragma once

#include <tavro/config/settings.hpp>
#include <tavro/expected.hpp>

#include <filesystem>
#include <string>

namespace tavro::shell {

// Success, or a short lower-case error text ("installer not signed",
// "installer signature invalid", "installer not from the publisher",
// "installer damaged", "signature check unavailable").
std::expected<void, std::string> verify_installer(const std::filesystem::path& path);
std::expected<void, std::string> verify_installer(const std::filesystem::path& path,
                                                  const config::PublisherIdentity& publisher);

}  // namespace tavro::shell
