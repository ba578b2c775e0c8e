// Reading the JSON text of a call's arguments. Any thread.
#pragma once

#include <optional>
#include <string_view>
#include <tavro/webview/invoke.hpp>

namespace tavro::webview {

// The JSON value of `text`, as the JSON library would read it, or nothing
// when the text is not JSON.
std::optional<Json> parse_arguments(std::string_view text);

// The quick reader behind parse_arguments: it copies long strings in runs
// instead of a character at a time. It gives nothing for what it does not
// take (bad JSON, and what it leaves to the library: deep nesting, numbers
// out of range, a byte order mark); when it gives a value, the library reads
// the same value from the text.
std::optional<Json> parse_json_quick(std::string_view text);

}  // namespace tavro::webview
