#include "tavro/shared_signin/text.hpp"

#include <cstdint>

namespace tavro::shared_signin {
namespace {

// Decodes one UTF-8 sequence at `pos`; false for a malformed, overlong or
// surrogate sequence. On success `pos` moves past it.
bool decode_one(std::string_view bytes, std::size_t& pos, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return false;
  }
  if (bytes.size() - pos < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  pos += length;
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_ascii_white_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

// The start of the code point that ends just before `end` (valid UTF-8 assumed).
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  char32_t ignored = 0;
  while (pos < bytes.size()) {
    if (!decode_one(bytes, pos, ignored)) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  if (!is_valid_utf8(text)) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_white_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_ascii_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    char32_t c = 0;
    decode_one(text, next, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    std::size_t probe = start;
    char32_t c = 0;
    decode_one(text, probe, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tavro::shared_signin
