/*
 * Parses JSON text in one forward pass and builds the library's Json values in place. A single
 * cursor moves through the text; objects and arrays recurse with a depth count, while strings and
 * numbers are read directly. A false return at any level ends the whole parse, and a flag in the
 * reader then tells excess nesting from bad grammar. One entry point takes a complete document and
 * checks its bounds; the other takes just a leading string and hands back the rest of the text.
 */
#include "channel_json.hpp"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavro::webview {

namespace {

// TooDeep is kept apart from Malformed because the two reach the caller as different texts.
enum class Failure { None, Malformed, TooDeep };

// Bytes a string's plain run stops at: the quote, the escape, control
// characters (never allowed unescaped) and the start of every multi-byte
// UTF-8 sequence (checked one by one).
constexpr std::array<bool, 256> make_stops() {
  // Starts all false, so a byte not set below counts as plain, 0x7f included. skip_plain_words
  // tests the same set by arithmetic; the two must change together.
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  for (int c = 0x80; c < 0x100; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}
constexpr auto kStops = make_stops();

// Keeps raw pointers into the caller's text, which must outlive the reader. Reads through m_at
// rely on an earlier check against m_end, here or in the calling method, since a string_view need
// not end in NUL.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

  // Demands that one value fill the text: "1 2" reads 1, then fails because the cursor is not at
  // the end. After a failure, out may hold a partly built value.
  Failure document(Json& out) {
    skip_space();
    if (!value(out, 0)) return failed();
    skip_space();
    return m_at == m_end ? Failure::None : Failure::Malformed;
  }

  // A string literal at the current place; false when there is none.
  bool string_literal(std::string& text) { return m_at != m_end && *m_at == '"' && string(text); }
  const char* at() const { return m_at; }

 private:
  const char* m_at;
  const char* m_end;
  // Set once and never cleared; the bool results on the way up cannot carry the reason themselves.
  bool m_too_deep = false;

  Failure failed() const { return m_too_deep ? Failure::TooDeep : Failure::Malformed; }

  void skip_space() {
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
  }

  // Compares the length first, so a text cut short, such as "tru", is not read past its end. What
  // follows the word is left to the caller: "truex" passes here and fails there.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
      return false;
    m_at += word.size();
    return true;
  }

  // Picks the reader from the first byte. The depth passed in is the number of containers already
  // open, so a top-level array is level 1 and scalars add none. Anything unrecognised goes to
  // number, which refuses it.
  bool value(Json& out, int depth) {
    if (m_at == m_end) return false;
    switch (*m_at) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool too_deep(int depth) {
    // Runs before a container is created, which bounds the recursion and so the stack: exactly
    // kMaxJsonDepth levels pass, one more fails.
    if (depth <= kMaxJsonDepth) return false;
    m_too_deep = true;
    return true;
  }

  // Called with the cursor on the brace. The empty object is handled before the loop, so inside it
  // a key is required after every comma and {"a":1,} is refused.
  bool object(Json& out, int depth) {
    if (too_deep(depth)) return false;
    ++m_at;
    out = Json::object();
    // Points into out itself, so members are built where they stay instead of being copied in.
    auto& members = *out.get_ptr<Json::object_t*>();
    skip_space();
    if (m_at != m_end && *m_at == '}') {
      ++m_at;
      return true;
    }
    while (true) {
      skip_space();
      std::string key;
      if (m_at == m_end || *m_at != '"' || !string(key)) return false;
      skip_space();
      if (m_at == m_end || *m_at != ':') return false;
      ++m_at;
      skip_space();
      // A repeated key keeps its last value, as the library does.
      Json& slot = members[std::move(key)];
      // Drops the value an earlier duplicate left in this slot before the new one is read.
      slot = nullptr;
      if (!value(slot, depth)) return false;
      skip_space();
      if (m_at == m_end) return false;
      if (*m_at == '}') {
        ++m_at;
        return true;
      }
      if (*m_at++ != ',') return false;
    }
  }

  // Same shape as object. In [1,] the element after the comma starts at the bracket, which number
  // refuses.
  bool array(Json& out, int depth) {
    if (too_deep(depth)) return false;
    ++m_at;
    out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    skip_space();
    if (m_at != m_end && *m_at == ']') {
      ++m_at;
      return true;
    }
    while (true) {
      skip_space();
      // The element is added first and filled in place. The reference from back() holds during the
      // call, because nested reads append only to the element's own containers.
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_space();
      if (m_at == m_end) return false;
      if (*m_at == ']') {
        ++m_at;
        return true;
      }
      if (*m_at++ != ',') return false;
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // May stop partway through the digits on failure, so a caller that wants to go on must restore
  // the cursor itself.
  bool unit(std::uint32_t& out) {  // the four hex digits after "\u"
    if (m_end - m_at < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex(*m_at++);
      if (digit < 0) return false;
      out = (out << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // Picks the shortest form for the code: 0xe9 becomes c3 a9, 0x20ac becomes e2 82 ac. Surrogates
  // must be replaced beforehand, as escape does, or the output would not be valid UTF-8.
  static void put_utf8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      text.push_back(static_cast<char>(0xc0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      text.push_back(static_cast<char>(0xe0 | (code >> 12)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      text.push_back(static_cast<char>(0xf0 | (code >> 18)));
      text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  // Entered just past the backslash; appends the decoded character to text.
  bool escape(std::string& text) {
    if (m_at == m_end) return false;
    switch (*m_at++) {
      case '"':
        text.push_back('"');
        return true;
      case '\\':
        text.push_back('\\');
        return true;
      case '/':
        text.push_back('/');
        return true;
      case 'b':
        text.push_back('\b');
        return true;
      case 'f':
        text.push_back('\f');
        return true;
      case 'n':
        text.push_back('\n');
        return true;
      case 'r':
        text.push_back('\r');
        return true;
      case 't':
        text.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!unit(code)) return false;
    constexpr std::uint32_t kReplacement = 0xfffd;
    if (code >= 0xdc00 && code <= 0xdfff) code = kReplacement;  // a low surrogate alone
    if (code >= 0xd800 && code <= 0xdbff) {
      // A high surrogate pairs only with an escaped low one right after it;
      // alone it stands for U+FFFD, and what follows is read on its own.
      std::uint32_t low = 0;
      const char* after_high = m_at;
      bool paired = false;
      if (m_end - m_at >= 2 && m_at[0] == '\\' && m_at[1] == 'u') {
        m_at += 2;
        paired = unit(low) && low >= 0xdc00 && low <= 0xdfff;
      }
      if (paired) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
      } else {
        m_at = after_high;
        code = kReplacement;
      }
    }
    put_utf8(text, code);
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes, copied as it is.
  bool multibyte(std::string& text) {
    const auto byte = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(m_at[i]); };
    const unsigned char lead = byte(0);
    int extra = 0;
    // Narrowed below for four leads: e0 and f0 would otherwise allow overlong forms, ed would
    // allow encoded surrogates, and f4 codes above 0x10ffff. Leads c0 and c1 are refused outright,
    // being always overlong.
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      extra = 2;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      extra = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    // The lead and all its followers must lie inside the text before any follower is read.
    if (m_end - m_at <= extra) return false;
    if (byte(1) < low || byte(1) > high) return false;
    for (int i = 2; i <= extra; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xbf) return false;
    text.append(m_at, static_cast<std::size_t>(extra + 1));
    m_at += extra + 1;
    return true;
  }

  // Eight bytes at a time past a run that holds none of the stop bytes: no
  // quote, backslash, control character or byte of a multi-byte sequence.
  void skip_plain_words() {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (m_end - m_at >= 8) {
      std::uint64_t word = 0;
      // Copied with memcpy because m_at may have any alignment.
      std::memcpy(&word, m_at, sizeof word);
      // The terms find bytes from 0x80 up, bytes below 0x20, quotes and backslashes. A borrow can
      // mark a neighbour wrongly, but only beside a real hit, so zero is exact. A nonzero word is
      // left to the byte loop, which finds the place.
      const std::uint64_t stops = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                  has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'));
      if (stops != 0) return;
      m_at += 8;
    }
  }

  // Alternates between copying a plain run and handling the byte that stopped it, until the
  // closing quote. It appends to text, so callers pass an empty string; on failure the part
  // already read stays there.
  bool string(std::string& text) {
    ++m_at;  // the opening quote
    while (true) {
      const char* run = m_at;
      skip_plain_words();
      while (m_at != m_end && !kStops[static_cast<unsigned char>(*m_at)]) ++m_at;
      text.append(run, static_cast<std::size_t>(m_at - run));
      if (m_at == m_end) return false;
      const auto c = static_cast<unsigned char>(*m_at);
      if (c == '"') {
        ++m_at;
        return true;
      }
      if (c == '\\') {
        ++m_at;
        if (!escape(text)) return false;
      } else if (c >= 0x80) {
        if (!multibyte(text)) return false;
      } else {
        return false;  // a control character
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The library's grammar and its types: an integer without a sign is
  // unsigned, one with a minus is signed, and one that does not fit either
  // (or has a fraction or an exponent) is a double.
  bool number(Json& out) {
    const char* start = m_at;
    const bool negative = *m_at == '-';
    if (negative) ++m_at;
    if (m_at == m_end || !digit(*m_at)) return false;
    // A leading zero ends the integer part, so "01" reads as 0 and the caller trips over the 1.
    if (*m_at == '0') {
      ++m_at;
    } else {
      while (m_at != m_end && digit(*m_at)) ++m_at;
    }
    bool integer = true;
    if (m_at != m_end && *m_at == '.') {
      integer = false;
      ++m_at;
      if (m_at == m_end || !digit(*m_at)) return false;
      while (m_at != m_end && digit(*m_at)) ++m_at;
    }
    if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
      integer = false;
      ++m_at;
      if (m_at != m_end && (*m_at == '+' || *m_at == '-')) ++m_at;
      if (m_at == m_end || !digit(*m_at)) return false;
      while (m_at != m_end && digit(*m_at)) ++m_at;
    }
    // When the value does not fit, control falls through to the double below: 18446744073709551615
    // stays unsigned, 18446744073709551616 becomes a double.
    if (integer) {
      if (negative) {
        std::int64_t v = 0;
        auto [end, error] = std::from_chars(start, m_at, v);
        if (error == std::errc() && end == m_at) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto [end, error] = std::from_chars(start, m_at, v);
        if (error == std::errc() && end == m_at) {
          out = v;
          return true;
        }
      }
    }
    double v = 0;
    auto [end, error] = std::from_chars(start, m_at, v);
    // from_chars leaves v unchanged here and does not say which way the range was missed, so
    // strtod_l decides: 1e-400 gives zero, 1e400 infinity. The fixed locale keeps the point as
    // decimal separator whatever the process uses.
    if (error == std::errc::result_out_of_range) {
      // As the library: too small is what strtod makes of it (zero or a
      // subnormal number), too large is no number.
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
      // strtod_l needs a terminating NUL, which the view does not promise.
      const std::string token(start, m_at);
      v = strtod_l(token.c_str(), nullptr, c_locale);
      if (std::isinf(v)) return false;
    } else if (error != std::errc() || end != m_at) {
      return false;
    }
    out = v;
    return true;
  }
};

}  // namespace

std::string json_too_large_text() {
  return "JSON arguments are limited to " + std::to_string(kMaxJsonArgumentBytes) + " bytes";
}

std::string json_too_deep_text() {
  return "JSON arguments may nest at most " + std::to_string(kMaxJsonDepth) + " levels deep";
}

// The length is checked before any parsing. Reading stops at the first problem, so a text both too
// deep and malformed reports whichever comes first.
std::expected<Json, std::string> parse_arguments(std::string_view text) {
  if (text.size() > kMaxJsonArgumentBytes) return std::unexpected(json_too_large_text());
  Json out;
  switch (QuickReader(text).document(out)) {
    case Failure::None:
      return out;
    case Failure::TooDeep:
      return std::unexpected(json_too_deep_text());
    case Failure::Malformed:
      break;
  }
  return std::unexpected(std::string(kMalformedMessage));
}

// Skips no leading space and applies no length bound. For "ping",1 it returns ping and the view ,1
// which still points into the caller's buffer and lives only as long as that does.
std::optional<std::pair<std::string, std::string_view>> read_json_string(std::string_view text) {
  QuickReader reader(text);
  std::string value;
  if (!reader.string_literal(value)) return std::nullopt;
  return std::pair{std::move(value), text.substr(static_cast<std::size_t>(reader.at() - text.data()))};
}

}  // namespace tavro::webview
