/*
 * Turns the host part of a URL into its serialized form, or names the error that stopped it.
 * Bracketed input goes to the IPv6 parser and opaque hosts are only checked and percent-encoded.
 * Other input becomes an ASCII domain, by plain lower-casing where possible and otherwise through
 * percent-decoding and UTS #46. A domain whose last label looks numeric must then parse as IPv4,
 * which rewrites it in dotted decimal. The parsers share one convention: nullptr means success,
 * and `out` counts only then.
 */
#include "host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>

#include "percent_encode.hpp"

namespace tavro::url::detail {
namespace {

// '%' is absent because opaque hosts may carry it; is_forbidden_domain adds it for domains.
bool is_forbidden_host(unsigned char c) noexcept {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' still present is refused: "%2541" decodes once to "%41"
// and fails here.
bool is_forbidden_domain(unsigned char c) noexcept {
  return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// ---- IPv4 -------------------------------------------------------------

// Values above this are out of range for any part; parsing saturates here so
// that long runs of digits cannot overflow.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// The IPv4 number parser. nullopt is failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // An empty part fails, which is how "1..2" is refused, whereas a bare "0x" passes as 0 since
  // nothing is left for the loop to reject.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    // A lone "0" is too short for this branch and stays decimal. "010" gives 8, and "09" fails
    // because 9 is not an octal digit.
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : in) {
    const int c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    // One more step from the cap stays far below 64 bits, and the cap exceeds the largest limit
    // parse_ipv4 applies, 2^32, so a saturated part is still refused there.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Decides whether a domain must be an IPv4 address, looking at the last label only and ignoring
// one trailing dot. From then on there is no way back to a plain domain: "a.1" answers true and
// then fails in parse_ipv4 on "a".
bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    in.remove_suffix(1);
    if (in.empty()) return false;  // the single part was empty
  }
  const auto dot = in.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  // The digits test is needed beside the parser: "09" is no valid number, yet has to count as one
  // so that the host fails instead of passing as a domain.
  return all_digits || parse_ipv4_number(last).has_value();
}

const char* parse_ipv4(std::string_view in, std::string& out) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // "1.2.3.4." is allowed
  std::size_t start = 0;
  while (true) {
    const auto dot = in.find('.', start);
    const std::string_view part = in.substr(start, dot == std::string_view::npos ? in.npos : dot - start);
    // Tested before the part is stored, so `count` never indexes past the four slots.
    if (count == 4) return "IPv4-too-many-parts";
    const auto number = parse_ipv4_number(part);
    if (!number) return "IPv4-non-numeric-part";
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return "IPv4-out-of-range-part";
  }
  // The last part fills all the bytes the earlier ones leave. "127.1" has count 2, so the limit is
  // 2^24 and the address is 1 + (127 << 24), written as 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return "IPv4-out-of-range-part";
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));

  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out.push_back('.');
  }
  return nullptr;
}

// ---- IPv6 -------------------------------------------------------------

const char* parse_ipv6(std::string_view in, std::string& out) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end gives -1, which lets the lookaheads below go without bounds checks.
  const auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return "IPv6-invalid-compression";
    p += 2;
    // `compress` holds the index just after the "::", which itself takes up one piece; -1 means
    // none was seen.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return "IPv6-too-many-pieces";
    if (at(p) == ':') {
      if (compress != -1) return "IPv6-multiple-compression";
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return "IPv4-in-IPv6-invalid-code-point";
      // The hex loop has already consumed the first decimal part, so step back and read it again
      // as decimal.
      p -= static_cast<std::size_t>(length);
      // The embedded IPv4 address fills two pieces, so it can start no later than piece 6.
      if (piece > 6) return "IPv4-in-IPv6-too-many-pieces";
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return "IPv4-in-IPv6-invalid-code-point";
          }
        }
        if (!is_ascii_digit(at(p))) return "IPv4-in-IPv6-invalid-code-point";
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A leading zero is refused here, unlike in a plain IPv4 host, where it selects octal.
            return "IPv4-in-IPv6-invalid-code-point";
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return "IPv4-in-IPv6-out-of-range-part";
          ++p;
        }
        // Two decimal parts share a piece: "1.2" gives 1, then 1 * 0x100 + 2 = 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return "IPv4-in-IPv6-too-few-parts";
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it.
      if (at(p) == -1) return "IPv6-invalid-code-point";
    } else if (at(p) != -1) {
      return "IPv6-invalid-code-point";
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in between. For "1::2", piece is
    // 3 and compress is 2, so the one swap takes the 2 from slot 2 to slot 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return "IPv6-too-few-pieces";
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs: 1:0:0:2:3:0:0:4 becomes
    // 1::2:3:0:0:4.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.assign(1, '[');
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // Past the first piece, the piece before has already written one of the two colons.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xf;
      // Drops leading zeros, but the last digit is written regardless, so a zero piece outside the
      // run shows as "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return nullptr;
}

// ---- Opaque hosts and domains -------------------------------------------

const char* parse_opaque_host(std::string_view in, std::string& out) {
  // The text keeps its case, and nothing is decoded or read as IPv4.
  out.clear();
  for (char c : in) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) return "host-invalid-code-point";
    append_encoded(out, EncodeSet::c0_control, static_cast<unsigned char>(c));
  }
  return nullptr;
}

const UIDNA* uts46() {
  // The standard's settings with beStrict false: CheckHyphens, UseSTD3ASCIIRules
  // and VerifyDnsLength off (their errors are masked below), CheckBidi and
  // CheckJoiners on, nontransitional processing. ICU's UTS #46 object is
  // immutable and safe to share between threads; it is opened once and kept
  // for the life of the process, since other threads may still parse while
  // the process exits.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    // A failed open is remembered too: non-ASCII domains then fail for the rest of the process,
    // while ASCII ones do not need ICU.
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// An all-ASCII domain only needs lower-casing: its labels, "xn--" ones
// included, are taken as they are written.
bool needs_uts46(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

const char* domain_to_ascii(std::string_view domain, std::string& out) {
  if (!needs_uts46(domain)) {
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = ascii_lower(domain[i]);
    return nullptr;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr) return "domain-to-ASCII";
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (domain.size() > 0x7fffffff / 4) return "domain-to-ASCII";
  out.resize(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so the second attempt runs with exactly that
    // size; a further overflow counts as failure.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return "domain-to-ASCII";
    out.resize(static_cast<std::size_t>(length));
    // A non-ASCII domain can map to nothing, for example a lone soft hyphen, and that is an error.
    return out.empty() ? "domain-to-ASCII" : nullptr;
  }
  return "domain-to-ASCII";
}

}  // namespace

// `input` must not view `out`, which is overwritten while `input` is still being read. An empty
// special host succeeds with an empty `out`.
const char* parse_host(std::string_view input, HostKind kind, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return "IPv6-unclosed";
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (kind == HostKind::opaque) return parse_opaque_host(input, out);

  // The common case, an ASCII domain without percent signs, in one pass:
  // domain to ASCII is then only lower-casing. A forbidden byte only decides
  // once the whole host is known to be ASCII: a later non-ASCII code point
  // sends it through UTS #46, which may compose the byte away ("<" and U+0338).
  out.resize(input.size());
  std::size_t i = 0;
  bool forbidden = false;
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80 || c == '%') break;
    forbidden = forbidden || is_forbidden_domain(c);
    out[i] = ascii_lower(static_cast<char>(c));
  }
  if (i == input.size()) {
    if (forbidden) return "domain-invalid-code-point";
    if (ends_in_a_number(out)) {
      const std::string domain = out;
      return parse_ipv4(domain, out);
    }
    return nullptr;
  }

  thread_local std::string decoded;
  // Starts over from the raw input; what the loop above left in `out` is replaced.
  percent_decode(input, decoded);
  if (const char* error = domain_to_ascii(decoded, out)) return error;
  // Checked on the mapped text because UTS #46 can produce forbidden bytes: U+2100 becomes "a/c".
  for (char c : out) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return "domain-invalid-code-point";
  }
  // Also needs the mapped text: full-width digits have become ASCII ones by now and may spell an
  // IPv4 address.
  if (ends_in_a_number(out)) {
    const std::string domain = out;
    return parse_ipv4(domain, out);
  }
  return nullptr;
}

}  // namespace tavro::url::detail
