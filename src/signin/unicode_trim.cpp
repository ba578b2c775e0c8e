#include "unicode_trim.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tavro::signin {

std::optional<std::string_view> trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = -1;  // offset of the first non-blank code point
  std::int32_t end = 0;     // offset just after the last non-blank code point
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    if (begin < 0) begin = start;
    end = i;
  }
  if (begin < 0) return std::string_view{};
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace tavro::signin
