// The check that a downloaded installer carries a valid code signature of the
// publisher named in the settings. Main thread (runs inside a synchronous
// command) or any thread: it keeps no state.
#pragma once

#include <filesystem>
#include <string>
#include <tavro/config/settings.hpp>
#include <tavro/expected.hpp>

namespace tavro::shell {

// Success, or a short lower-case error text ("installer not signed",
// "installer signature invalid", "installer not from the publisher",
// "installer damaged", "signature check unavailable").
std::expected<void, std::string> verify_installer(const std::filesystem::path& path);
std::expected<void, std::string> verify_installer(const std::filesystem::path& path,
                                                  const config::PublisherIdentity& publisher);

// The same check of the open file `fd` (read-only will do), read only through
// the descriptor; `name` gives the kind. For a file that is started or handed
// on after the check, so that what was checked is what runs.
std::expected<void, std::string> verify_installer(int fd, const std::filesystem::path& name);
std::expected<void, std::string> verify_installer(int fd, const std::filesystem::path& name,
                                                  const config::PublisherIdentity& publisher);

}  // namespace tavro::shell
