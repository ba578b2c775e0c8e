// Small text helpers of the sign-in. Pure: any thread.
#pragma once

#include <string_view>

namespace tavro::shared_signin {

bool is_valid_utf8(std::string_view bytes);
// Removes Unicode White_Space at both ends of UTF-8 text (invalid UTF-8 is
// trimmed of ASCII white space only).
std::string_view trim_white_space(std::string_view text);

}  // namespace tavro::shared_signin
