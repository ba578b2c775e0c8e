/*
 * Decodes padded base64 in one pass through a lookup table built at compile time. Bad characters
 * do not stop the loop; their marks are gathered and checked once at the end, when the output is
 * either returned or dropped.
 */
#include "channel_payload.hpp"

#include <array>

namespace tavro::webview {

namespace {

// Real values stop at 63, so bit 0x80 can come only from this mark.
constexpr std::uint8_t kBad = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kBad);
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_relay_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so size() - 2 is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t groups = text.size() / 4;
  // "TWE=" has one group and one pad: 3 - 1 = 2 bytes, 4d 61.
  std::vector<std::uint8_t> out(groups * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* put = out.data();
  // Every group but a padded last one gives three bytes; a bad character
  // anywhere shows in the or-ed high bit.
  const std::size_t full = padding ? groups - 1 : groups;
  std::uint32_t bad = 0;
  for (std::size_t g = 0; g < full; ++g, in += 4, put += 3) {
    const std::uint32_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
    bad |= a | b | c | d;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    put[0] = static_cast<std::uint8_t>(v >> 16);
    put[1] = static_cast<std::uint8_t>(v >> 8);
    put[2] = static_cast<std::uint8_t>(v);
  }
  if (padding) {
    const std::uint32_t a = kTable[in[0]], b = kTable[in[1]];
    // Only expected padding skips the table; any other '=' looks up as kBad, so "A===" is refused.
    const std::uint32_t c = padding == 2 ? 0 : kTable[in[2]];
    bad |= a | b | c;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    put[0] = static_cast<std::uint8_t>(v >> 16);
    if (padding == 1) put[1] = static_cast<std::uint8_t>(v >> 8);
  }
  if (bad & 0x80) return std::nullopt;
  return out;
}

}  // namespace tavro::webview
