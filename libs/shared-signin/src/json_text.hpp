// Compact JSON writing for the texts the sign-in sends and stores. Internal.
#pragma once

#include <string>
#include <string_view>

namespace tavro::shared_signin::detail {

// `text` as a JSON string: quotes, backslash and control bytes escaped, every
// other byte copied unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

}  // namespace tavro::shared_signin::detail
