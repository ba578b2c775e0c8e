// Script string literals for initialization scripts. Pure: any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavro::shell {

// `text` (UTF-8) as a double-quoted script string literal that reads back as exactly `text`.
std::string quote_for_script(std::string_view text);

}  // namespace tavro::shell
