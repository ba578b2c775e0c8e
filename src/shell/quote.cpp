#include "tavro/shell/quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

namespace tavro::shell {
namespace {

bool needs_code_point_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);  // c is a scalar value here, never a surrogate
  out.append(buffer, static_cast<std::size_t>(length));
}

// A backslash, "u{", the code point in lower-case hex without leading zeros, "}".
void append_code_point_escape(std::string& out, UChar32 c) {
  char hex[8];
  auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16).ptr;
  out += "\\u{";
  out.append(hex, end);
  out += '}';
}

}  // namespace

// Input that is not valid UTF-8 cannot be read back as itself; each broken
// sequence is written as U+FFFD, so the literal is still well formed.
std::string quote_for_script(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        // "\0" right before a digit would read as a legacy octal escape (and
        // is an error in strict code), so that NUL takes the long form.
        out += (i < length && bytes[i] >= '0' && bytes[i] <= '9') ? "\\u{0}" : "\\0";
        continue;
      default:
        break;
    }
    if (needs_code_point_escape(c))
      append_code_point_escape(out, c);
    else
      append_utf8(out, c);
  }
  out += '"';
  return out;
}

}  // namespace tavro::shell
