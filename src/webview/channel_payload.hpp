// Decoding what the relay sends. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavro::webview {

// Standard base64 with padding, as the relay writes it: a length that is a
// multiple of four, '=' only in the last group, nothing else outside the
// alphabet. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> decode_relay_base64(std::string_view text);

}  // namespace tavro::webview
