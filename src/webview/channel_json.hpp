// Reading the JSON text of a call's arguments. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/webview/invoke.hpp>
#include <utility>

namespace tavro::webview {

inline constexpr std::string_view kMalformedMessage = "malformed command message";

// The JSON value of `text`, read as the JSON library reads it, with three
// differences: an escaped lone surrogate becomes U+FFFD (JavaScript strings
// may hold one, and JSON.stringify writes it so); nesting deeper than
// kMaxJsonDepth and text longer than kMaxJsonArgumentBytes are refused with
// their texts; and a byte order mark is no white space. Any other text that
// is not JSON gives kMalformedMessage. Long strings are copied in runs.
std::expected<Json, std::string> parse_arguments(std::string_view text);

// The JSON string literal at the start of `text` (read as above, its whole
// length kept, NULs included) and the text after it.
std::optional<std::pair<std::string, std::string_view>> read_json_string(std::string_view text);

// The refusal texts of the two bounds.
std::string json_too_large_text();
std::string json_too_deep_text();

}  // namespace tavro::webview
