// The language the installer remembered, read through the system's `reg`
// program. Main thread in the shell (it blocks while `reg` runs); the
// functions keep no state, so tests call them from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tavro/webview/context.hpp>
#include <vector>

namespace tavro::shell {

// The publisher when set, then the identifier's second dot-separated segment.
std::vector<std::string> boot_language_candidates(const webview::AppConfig& config);

// The number in the last white-space-separated word of `reg`'s output, if
// that word is an unsigned 32-bit decimal with an optional leading '+'.
std::optional<std::uint32_t> installer_language_number(std::string_view reg_output);

// "fa", "en" or "ar" by the primary language of `language_id`, else "".
std::string boot_language_code(std::uint32_t language_id);

// "fa", "en", "ar" or "" (nothing usable found). Never fails.
std::string read_boot_language(const webview::AppConfig& config);

}  // namespace tavro::shell
