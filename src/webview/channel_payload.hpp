// Decoding what the relay sends. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tavro/webview/invoke.hpp>
#include <vector>

namespace tavro::webview {

// Room for the kind and the command name as a JSON string in one message.
inline constexpr std::size_t kMaxNameRoom = std::size_t{64} << 10;
// The longest message text (in UTF-16 code units, as the relay measures it)
// of each kind that the relay passes on: past these the native side would
// refuse the call anyway, and the relay answers with kMessageTooLarge.
inline constexpr std::size_t kMaxJsonMessageLength = kMaxJsonArgumentBytes + kMaxNameRoom;
inline constexpr std::size_t kMaxBytesMessageLength = (kMaxBytesPayload + 2) / 3 * 4 + kMaxNameRoom;
inline constexpr std::string_view kMessageTooLarge = "command message too large";
// A payload of at least this many UTF-16 code units travels apart from the
// rest of its call, in an event and a message part of its own, so that no
// one copies it to join it to the rest.
inline constexpr std::size_t kSeparatePayloadLength = std::size_t{64} << 10;
// A payload of at least this many (UTF-16 code units of a string, or bytes)
// goes ahead of its call by a load to the window's upload address.
inline constexpr std::size_t kUploadPayloadLength = std::size_t{256} << 10;

// Standard base64 with padding, as the relay writes it: a length that is a
// multiple of four, '=' only in the last group, nothing else outside the
// alphabet. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> decode_relay_base64(std::string_view text);

}  // namespace tavro::webview
