// Unicode White_Space trimming of UTF-8 text. Pure: any thread.
#pragma once

#include <optional>
#include <string_view>

namespace tavro::signin {

// The text without White_Space code points at either end; nullopt when the
// text is not valid UTF-8.
std::optional<std::string_view> trim_unicode_white_space(std::string_view text);

}  // namespace tavro::signin
