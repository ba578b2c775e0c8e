#include <array>

#include "pieces.hpp"

namespace tavro::shell {
namespace {

constexpr std::int8_t kSkip = -2;
constexpr std::int8_t kEnd = -3;
constexpr std::int8_t kBad = -1;

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(kBad);
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::int8_t>(i);
    table['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = kSkip;
  table['='] = kEnd;
  return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  // The most the text can give, allocated once; trimmed to what it gave.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::uint8_t* put = out.data();
  std::uint32_t queue = 0;  // bits above the waiting ones are shifted out or cut off by the cast
  int bits = 0;
  for (unsigned char c : text) {
    const std::int8_t value = kTable[c];
    if (value < 0) {
      if (value == kSkip) continue;
      if (value == kEnd) break;
      return std::unexpected(std::string("bad base64"));
    }
    queue = (queue << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *put++ = static_cast<std::uint8_t>(queue >> bits);
    }
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
  return out;
}

}  // namespace tavro::shell
