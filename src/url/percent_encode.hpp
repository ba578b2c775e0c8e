// Percent-encode sets and the byte helpers the parser and host parser share.
// Constant tables: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::url::detail {

enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo, count };

namespace table {

constexpr std::array<std::array<bool, 256>, static_cast<std::size_t>(EncodeSet::count)> build() {
  std::array<std::array<bool, 256>, static_cast<std::size_t>(EncodeSet::count)> sets{};
  auto add = [&](EncodeSet set, std::string_view chars) {
    for (char c : chars) sets[static_cast<std::size_t>(set)][static_cast<unsigned char>(c)] = true;
  };
  auto& c0 = sets[static_cast<std::size_t>(EncodeSet::c0_control)];
  for (int c = 0; c < 256; ++c) c0[c] = c < 0x20 || c > 0x7e;
  // Each set is the one before it plus a few more characters.
  sets[static_cast<std::size_t>(EncodeSet::fragment)] = c0;
  add(EncodeSet::fragment, " \"<>`");
  sets[static_cast<std::size_t>(EncodeSet::query)] = c0;
  add(EncodeSet::query, " \"#<>");
  sets[static_cast<std::size_t>(EncodeSet::special_query)] = sets[static_cast<std::size_t>(EncodeSet::query)];
  add(EncodeSet::special_query, "'");
  sets[static_cast<std::size_t>(EncodeSet::path)] = sets[static_cast<std::size_t>(EncodeSet::query)];
  add(EncodeSet::path, "?^`{}");
  sets[static_cast<std::size_t>(EncodeSet::userinfo)] = sets[static_cast<std::size_t>(EncodeSet::path)];
  add(EncodeSet::userinfo, "/:;=@[\\]|");
  return sets;
}

inline constexpr auto kSets = build();

}  // namespace table

inline bool in_set(EncodeSet set, unsigned char c) noexcept {
  return table::kSets[static_cast<std::size_t>(set)][c];
}

// Appends one byte, percent-encoded when it is in the set. Non-ASCII code
// points are in every set, so encoding a UTF-8 string byte by byte is the
// same as encoding it code point by code point.
inline void append_encoded(std::string& out, EncodeSet set, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(set, c)) {
    const char triple[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
    out.append(triple, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends a run of bytes, copying the stretches that need no encoding whole.
inline void append_encoded(std::string& out, EncodeSet set, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_set(set, c)) continue;
    out.append(text.data() + start, i - start);
    append_encoded(out, set, c);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

inline bool is_ascii_alpha(int c) noexcept {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(int c) noexcept {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}
inline int hex_value(int c) noexcept {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Percent-decodes bytes: "%" followed by two hex digits becomes that byte.
inline void percent_decode(std::string_view in, std::string& out) {
  if (in.find('%') == std::string_view::npos) {
    out.assign(in);
    return;
  }
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
}

}  // namespace tavro::url::detail
