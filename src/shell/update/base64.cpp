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

// For a whole group of four characters: per place in the group, each
// character's six bits already shifted to their place among the group's 24,
// or kNotInAlphabet (white space, '=' and bad bytes alike).
constexpr std::uint32_t kNotInAlphabet = 1u << 31;

constexpr std::array<std::array<std::uint32_t, 256>, 4> make_place_tables() {
  std::array<std::array<std::uint32_t, 256>, 4> places{};
  for (int place = 0; place < 4; ++place)
    for (int c = 0; c < 256; ++c)
      places[place][c] =
          kTable[c] >= 0 ? static_cast<std::uint32_t>(kTable[c]) << (18 - 6 * place) : kNotInAlphabet;
  return places;
}

constexpr auto kPlaces = make_place_tables();

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  // The most the text can give, allocated once; trimmed to what it gave.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::uint8_t* put = out.data();
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  std::uint32_t queue = 0;  // bits above the waiting ones are shifted out or cut off by the cast
  int bits = 0;
  while (at != end) {
    // Whole groups of four alphabet characters, the bulk of any text, at once.
    for (; end - at >= 4; at += 4, put += 3) {
      const std::uint32_t group =
          kPlaces[0][at[0]] | kPlaces[1][at[1]] | kPlaces[2][at[2]] | kPlaces[3][at[3]];
      if (group & kNotInAlphabet) break;
      put[0] = static_cast<std::uint8_t>(group >> 16);
      put[1] = static_cast<std::uint8_t>(group >> 8);
      put[2] = static_cast<std::uint8_t>(group);
    }
    // Anything else a character at a time, until a group is whole again.
    do {
      if (at == end) break;
      const std::int8_t value = kTable[*at++];
      if (value < 0) {
        if (value == kSkip) continue;
        if (value == kEnd) {
          at = end;
          break;
        }
        return std::unexpected(std::string("bad base64"));
      }
      queue = (queue << 6) | static_cast<std::uint32_t>(value);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *put++ = static_cast<std::uint8_t>(queue >> bits);
      }
    } while (bits != 0);
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
  return out;
}

}  // namespace tavro::shell
