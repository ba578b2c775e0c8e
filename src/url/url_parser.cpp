// The basic URL parser: the standard's state machine over the input bytes
// (all its decisions are on ASCII, so UTF-8 can be walked byte by byte), and
// the URL serializer that turns the parsed record into a Url.
#include <algorithm>
#include <array>
#include <cstring>
#include <tavro/url/url.hpp>

#include "host.hpp"
#include "percent_encode.hpp"

namespace tavro::url {

using detail::append_encoded;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

namespace {

// Input bytes are widened through unsigned char to 0..255, so -1 can't collide with a real byte,
// not even 0xFF.
constexpr int kEof = -1;

struct SchemeInfo {
  bool special = false;
  int default_port = -1;  // -1: none
};

SchemeInfo scheme_info(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return {true, 80};
  if (scheme == "https" || scheme == "wss") return {true, 443};
  if (scheme == "ftp") return {true, 21};
  // A file URL follows the special rules, such as '\\' acting as '/', but has no default port. The
  // -1 never equals a parsed port, which is at least 0.
  if (scheme == "file") return {true, -1};
  return {};
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter must be a whole segment: "C:", "C:/x" and "C|?q" match, but "C:x" doesn't, because
// its third character does not end the segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Dots may arrive percent-encoded, in either letter case. The path state keeps existing escapes as
// written, so "%2e" has to be recognised here or "/a/%2E%2e/b" would keep its dot segment.
bool iequals_pct2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}
bool is_single_dot(std::string_view s) {
  return s == "." || iequals_pct2e(s);
}
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  // Four characters means one literal dot and one encoded one, in either order: ".%2e" or "%2e.".
  // Six means both are encoded.
  if (s.size() == 4)
    return (s[0] == '.' && iequals_pct2e(s.substr(1))) || (iequals_pct2e(s.substr(0, 3)) && s[3] == '.');
  return s.size() == 6 && iequals_pct2e(s.substr(0, 3)) && iequals_pct2e(s.substr(3));
}

bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}
bool is_tab_or_newline(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Reads the UTF-8 sequence at s[i]. Returns its length when it is well
// formed; otherwise 0, with `skip` set to the length of its maximal ill-formed
// prefix (at least 1), which a UTF-8 decoder turns into one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& skip) {
  skip = 1;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // lo and hi bound the next continuation byte. Only the second byte of a sequence has a narrower
  // range, which excludes overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return 0;
    // From the third byte on the full continuation range applies again. skip grows with each
    // accepted byte, so E2 82 followed by 'a' returns 0 with skip 2: the two bytes become one
    // U+FFFD and 'a' is read afresh.
    lo = 0x80;
    hi = 0xbf;
    skip = k + 1;
  }
  return len;
}

// Bytes a path segment copies as they are: neither in the path percent-encode
// set nor a segment end ('/', and '\\' for special schemes; '?' and '#' are
// in the set).
constexpr std::array<bool, 256> make_segment_plain(detail::HostKind kind) {
  std::array<bool, 256> out{};
  for (int c = 0; c < 256; ++c) {
    // '?' and '#' need no test of their own, as the path set already holds them. '%' is not in
    // that set, so it counts as plain and existing escapes are copied without being encoded twice.
    out[c] = !detail::table::kSets[static_cast<std::size_t>(EncodeSet::path)][c] && c != '/' &&
             !(kind == detail::HostKind::special && c == '\\');
  }
  return out;
}
// Bytes that neither end an authority nor, for the host scan, open or close
// brackets or start a port.
constexpr std::array<bool, 256> make_authority_plain(detail::HostKind kind, std::string_view also_stop) {
  std::array<bool, 256> out{};
  for (int c = 0; c < 256; ++c) {
    out[c] = c != '/' && c != '?' && c != '#' && !(kind == detail::HostKind::special && c == '\\') &&
             also_stop.find(static_cast<char>(c)) == std::string_view::npos;
  }
  return out;
}
constexpr auto kAuthorityPlain = make_authority_plain(detail::HostKind::opaque, "");
constexpr auto kAuthorityPlainSpecial = make_authority_plain(detail::HostKind::special, "");
// The host scan also stops at brackets and ':', because a colon starts the port only outside
// brackets. The scan loop in the host state looks at each such stop and decides whether to go on.
constexpr auto kHostPlain = make_authority_plain(detail::HostKind::opaque, "[]:");
constexpr auto kHostPlainSpecial = make_authority_plain(detail::HostKind::special, "[]:");
constexpr auto kSegmentPlain = make_segment_plain(detail::HostKind::opaque);
constexpr auto kSegmentPlainSpecial = make_segment_plain(detail::HostKind::special);

// Returns the index of the first byte at or after i that is not plain, or in.size() when the rest
// is plain; i may already equal in.size().
std::size_t scan_plain(const std::array<bool, 256>& plain, std::string_view in, std::size_t i) {
  while (i < in.size() && plain[static_cast<unsigned char>(in[i])]) ++i;
  return i;
}

// True when none of the 8 bytes at `p` is a tab, a newline or non-ASCII:
// the common case, checked a word at a time.
bool is_plain_ascii_word(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // XOR turns a byte equal to b into zero, and the subtraction then sets the high bit of a zero
  // byte. A borrow can mark a neighbour wrongly, but only when a real match exists below it, so
  // the yes-or-no answer is exact. For the same reason byte order does not matter.
  const auto has_byte = [&](unsigned char b) {
    const std::uint64_t v = w ^ (kOnes * b);
    return (v - kOnes) & ~v & kHighs;
  };
  return ((w & kHighs) | has_byte('\t') | has_byte('\n') | has_byte('\r')) == 0;
}

// Trims leading and trailing C0 controls and spaces, removes tabs and
// newlines, and replaces ill-formed UTF-8 with U+FFFD. Copies only when
// something has to change.
std::string_view clean_input(std::string_view in, std::string& scratch) {
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.front()))) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.back()))) in.remove_suffix(1);
  bool clean = true;
  // The first pass only looks. It takes eight bytes at a time while they are plain ASCII, then
  // falls back to single bytes or whole UTF-8 sequences, and stops at the first thing that needs
  // changing.
  for (std::size_t i = 0; i < in.size() && clean;) {
    if (i + 8 <= in.size() && is_plain_ascii_word(in.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(in[i]);
    if (is_tab_or_newline(c)) {
      clean = false;
    } else if (c < 0x80) {
      ++i;
    } else {
      std::size_t skip;
      const std::size_t len = utf8_sequence(in, i, skip);
      // A length of 0 leaves i where it is, but clearing the flag ends the loop, so it can't spin
      // here.
      if (len == 0) clean = false;
      i += len;
    }
  }
  // The result is a view of the caller's bytes here and of scratch below. Both must stay untouched
  // while the state machine runs, which is why segments are collected in buffer and not in
  // scratch.
  if (clean) return in;
  scratch.clear();
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (is_tab_or_newline(c)) {
      ++i;
    } else if (c < 0x80) {
      scratch.push_back(static_cast<char>(c));
      ++i;
    } else if (std::size_t skip; const std::size_t len = utf8_sequence(in, i, skip)) {
      scratch.append(in.substr(i, len));
      i += len;
    } else {
      scratch.append("\xEF\xBF\xBD");
      // skip is at least 1, so the loop moves on even past a byte that can't start a sequence.
      i += skip;
    }
  }
  return scratch;
}

}  // namespace

// The URL record being built, and the serializer that makes it a Url. One
// per thread, reused, so a parse allocates little beyond the result's href.
class UrlBuilder {
 public:
  std::string scheme;
  std::string username;
  std::string password;
  bool has_host = false;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // opaque text, or "/" + segment for each segment
  bool opaque_path = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // Holds the scheme, host, port digits or path segment being collected. Each state that uses it
  // up clears it before moving on, with one exception: file_host leaves a drive letter in it for
  // the path state.
  std::string buffer;
  std::string scratch;

  // clear() keeps the strings' capacity, which is what makes reuse cheap. scratch is left out
  // because clean_input clears it before writing, and special and default_port because they are
  // set along with the scheme.
  void reset() {
    scheme.clear();
    username.clear();
    password.clear();
    has_host = false;
    host.clear();
    port.reset();
    path.clear();
    opaque_path = false;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
    buffer.clear();
  }

  const char* run(std::string_view input, const Url* base);
  // An upper bound of the serialisation's length.
  std::size_t serialized_size() const {
    // The fixed amounts cover the ':' after the scheme and the "/." guard; with a host, also "//",
    // the ':' and '@' of the credentials, and ':' plus up to five port digits. Any new piece of
    // output in finish() has to be counted here too, since parse() relies on this bound to keep
    // offsets within 32 bits.
    std::size_t size = scheme.size() + 1 + path.size() + 2;
    if (has_host) size += 2 + username.size() + password.size() + 2 + host.size() + 6;
    if (has_query) size += 1 + query.size();
    if (has_fragment) size += 1 + fragment.size();
    return size;
  }
  Url finish() const;

 private:
  // These two follow from scheme and outlive reset(), so each path through run() must call
  // set_scheme_info() after assigning the scheme and before either value is read.
  bool special = false;
  int default_port = -1;

  void set_scheme_info() {
    const SchemeInfo info = scheme_info(scheme);
    special = info.special;
    default_port = info.default_port;
  }
  // Each segment carries its leading '/', so a second slash means a second segment: "/C:" is
  // single, while "/C:/" holds "C:" and an empty one.
  bool single_segment() const { return !path.empty() && path.find('/', 1) == std::string::npos; }
  std::string_view first_segment() const {
    if (path.empty()) return {};
    const auto end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  void shorten_path() {
    // ".." must not climb above a drive: with scheme "file" the path "/C:" stays as it is, while
    // "/C:/a" shortens to "/C:".
    if (scheme == "file" && single_segment() && is_normalized_windows_drive_letter(first_segment())) return;
    // Cuts the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes empty.
    // rfind always finds a slash because this is reached only with non-opaque paths, which start
    // with '/' unless empty.
    if (!path.empty()) path.resize(path.rfind('/'));
  }
  void append_segment(std::string_view segment) {
    path.push_back('/');
    path.append(segment);
  }
  void copy_authority(const Url& base) {
    username.assign(base.username_view());
    password.assign(base.password_view());
    has_host = base.has_host();
    host.assign(base.host_view());
    port = base.port_number();
  }
  // The base's fragment is never copied: a reference that resolves to the base itself still drops
  // it.
  void copy_path_and_query(const Url& base) {
    path.assign(base.pathname_view());
    opaque_path = base.has_opaque_path();
    has_query = base.m_has_query;
    query.assign(base.query_view());
  }
};

const char* UrlBuilder::run(std::string_view raw, const Url* base) {
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  const std::string_view in = clean_input(raw, scratch);
  const std::size_t n = in.size();
  const auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  // Looks at the character after p, not at p itself.
  const auto remaining_starts_with = [&](std::size_t p, char ch) { return p + 1 < n && in[p + 1] == ch; };
  // special is read at each call, so the lambda follows the scheme once it is known, although it
  // is created before that.
  const auto ends_authority = [&](char ch) {
    return ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\');
  };
  const auto ends_segment = ends_authority;

  State state = State::scheme_start;
  bool inside_brackets = false;

  // `p` walks one past the end; "decrease pointer by one" is `--p` before the
  // loop's increment, done with unsigned wrap-around for the start-over case.
  for (std::size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // Swapping hands the collected text over without copying, and scheme's storage goes back
          // to buffer for the host or path.
          scheme.swap(buffer);
          buffer.clear();
          set_scheme_info();
          if (scheme == "file") {
            state = State::file;
          } else if (special && base != nullptr && base->scheme_view() == scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // There was no scheme after all, so the input is read again from the start. The loop's
          // increment wraps this value to 0, and buffer has to be emptied first or the letters
          // would be collected twice.
          p = static_cast<std::size_t>(-1);
        }
        break;

      case State::no_scheme:
        // An opaque base path has no segments to resolve against, so only a fragment can be
        // applied to it: "#x" on "mailto:a" gives "mailto:a#x", and anything else fails.
        if (base == nullptr || (base->has_opaque_path() && c != '#'))
          return "missing-scheme-non-relative-URL";
        if (base->has_opaque_path()) {
          scheme.assign(base->scheme_view());
          set_scheme_info();
          copy_path_and_query(*base);
          has_fragment = true;
          state = State::fragment;
        } else if (base->scheme_view() != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        scheme.assign(base->scheme_view());
        set_scheme_info();
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          // Everything is taken from the base first, then cut back according to the first
          // character: '?' replaces the query, '#' keeps it, and other text also drops the last
          // path segment. At the end of input nothing is cut, so an empty reference gives the base
          // without its fragment.
          copy_authority(*base);
          copy_path_and_query(*base);
          if (c == '?') {
            has_query = true;
            query.clear();
            state = State::query;
          } else if (c == '#') {
            has_fragment = true;
            state = State::fragment;
          } else if (c != kEof) {
            has_query = false;
            query.clear();
            // With base path "/a/b" and input "c" this leaves "/a", to which the path state
            // appends "/c".
            shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single leading slash keeps the base's host and credentials but none of its path,
          // which stays empty for the path state to fill.
          copy_authority(*base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority: {
        // The authority runs to the first end-of-authority code point. Up to
        // its last '@' it is credentials: the first ':' splits user name
        // from password, and every earlier '@' is encoded like any other
        // userinfo code point. What follows is the host.
        const std::size_t end = scan_plain(special ? kAuthorityPlainSpecial : kAuthorityPlain, in, p);
        const std::string_view authority = in.substr(p, end - p);
        // Searching from the right makes the last '@' the separator: "a@b@h" has user name "a%40b"
        // and host "h". In "u:p:q@h" the first ':' splits, so the password is "p%3Aq".
        const auto last_at = authority.rfind('@');
        if (last_at == std::string_view::npos) {
          --p;
        } else {
          const std::string_view credentials = authority.substr(0, last_at);
          const auto colon = credentials.find(':');
          append_encoded(username, EncodeSet::userinfo, credentials.substr(0, colon));
          if (colon != std::string_view::npos) {
            append_encoded(password, EncodeSet::userinfo, credentials.substr(colon + 1));
          }
          // Credentials need a host after them, also for non-special schemes, which otherwise
          // accept an empty host.
          if (last_at + 1 == authority.size()) return "host-missing";
          // Leaves p on the '@', so the loop's increment lands on the first host character.
          // Without credentials, --p makes the host state start at the authority's first
          // character.
          p += last_at;
        }
        state = State::host;
        break;
      }

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return "host-missing";
          if (const char* e = detail::parse_host(
                  buffer, special ? detail::HostKind::special : detail::HostKind::opaque, host))
            return e;
          has_host = true;
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return "host-missing";
          if (const char* e = detail::parse_host(
                  buffer, special ? detail::HostKind::special : detail::HostKind::opaque, host))
            return e;
          has_host = true;
          buffer.clear();
          state = State::path_start;
        } else {
          std::size_t end = p;
          // Runs over the host in one go, stopping only at characters that need a decision. The
          // colons of "[::1]:80" are passed while inside_brackets is set, and the one after ']'
          // ends the scan.
          for (; (end = scan_plain(special ? kHostPlainSpecial : kHostPlain, in, end)) < n; ++end) {
            const char ch = in[end];
            if (ch == '[') {
              inside_brackets = true;
            } else if (ch == ']') {
              inside_brackets = false;
            } else if ((ch == ':' && !inside_brackets) || ends_authority(ch)) {
              break;
            }
          }
          buffer.append(in.substr(p, end - p));
          // Steps back so that the next round sees the stopping character, or the end. end is
          // greater than p here, because c was not a stopping character itself, so the scan always
          // advances.
          p = end - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after each digit keeps value small, so it can't overflow however many
              // digits follow. Leading zeros do no harm: "0080" is 80.
              if (value > 65535) return "port-out-of-range";
            }
            if (static_cast<int>(value) == default_port) {
              port.reset();
            } else {
              port = static_cast<std::uint16_t>(value);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return "port-invalid";
        }
        break;

      case State::file:
        scheme.assign("file");
        set_scheme_info();
        has_host = true;
        host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme_view() == "file") {
          has_host = base->has_host();
          host.assign(base->host_view());
          copy_path_and_query(*base);
          if (c == '?') {
            has_query = true;
            query.clear();
            state = State::query;
          } else if (c == '#') {
            has_fragment = true;
            state = State::fragment;
          } else if (c != kEof) {
            has_query = false;
            query.clear();
            // Input that starts with its own drive letter replaces the whole base path. Otherwise
            // the base's last segment is dropped, as for other relative references.
            if (!starts_with_windows_drive_letter(in.substr(p))) {
              shorten_path();
            } else {
              path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme_view() == "file") {
            has_host = base->has_host();
            host.assign(base->host_view());
            const std::string_view base_path = base->pathname_view();
            const auto end = base_path.find('/', 1);
            const std::string_view base_first =
                base_path.empty() ? std::string_view{}
                                  : base_path.substr(1, end == base_path.npos ? base_path.npos : end - 1);
            if (!starts_with_windows_drive_letter(in.substr(p < n ? p : n)) && !base_path.empty() &&
                is_normalized_windows_drive_letter(base_first)) {
              append_segment(base_first);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;  // the drive letter stays in the buffer for the path
          } else if (buffer.empty()) {
            has_host = true;
            host.clear();
            state = State::path_start;
          } else {
            if (const char* e = detail::parse_host(buffer, detail::HostKind::special, host)) return e;
            // An empty host and "localhost" mean the same for file URLs, so both are stored as
            // empty.
            if (host == "localhost") host.clear();
            has_host = true;
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          has_query = true;
          state = State::query;
        } else if (c == '#') {
          has_fragment = true;
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            // A dot segment that ends the path leaves a trailing slash: "/a/b/.." becomes "/a/"
            // and "/a/." becomes "/a/". When a slash follows, the next segment brings its own, so
            // nothing is added.
            if (!slash) append_segment({});
          } else if (is_single_dot(buffer)) {
            if (!slash) append_segment({});
          } else {
            // Only the first segment of a file path can be a drive letter; "C|" is rewritten to
            // "C:" so that the checks for a normalised letter recognise it later.
            if (path.empty() && scheme == "file" && is_windows_drive_letter(buffer)) buffer[1] = ':';
            append_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            has_query = true;
            state = State::query;
          } else if (c == '#') {
            has_fragment = true;
            state = State::fragment;
          }
        } else {
          // The rest of the segment: copy runs that need no encoding whole.
          const auto& plain = special ? kSegmentPlainSpecial : kSegmentPlain;
          std::size_t i = p;
          while (true) {
            const std::size_t end = scan_plain(plain, in, i);
            buffer.append(in.data() + i, end - i);
            // A non-plain byte is either a segment end, left for the next round by stepping back,
            // or a byte to encode. The end test must come first, because '?' and '#' are in the
            // path set and would otherwise be encoded into the segment.
            if (end == n || ends_segment(in[end])) {
              p = end - 1;
              break;
            }
            append_encoded(buffer, EncodeSet::path, static_cast<unsigned char>(in[end]));
            i = end + 1;
          }
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          has_query = true;
          state = State::query;
        } else if (c == '#') {
          has_fragment = true;
          state = State::fragment;
        } else if (c != kEof) {
          // A space right before the query or fragment is encoded, so that it
          // is not trimmed away when the serialisation is parsed again.
          const std::size_t end = std::min(in.find_first_of("?#", p), n);
          // Only the last space is encoded: "data:a  ?q" becomes "data:a %20?q". Spaces at the
          // very end of the input need no care, as clean_input has trimmed them.
          const bool space_before_end = end < n && in[end - 1] == ' ';
          append_encoded(path, EncodeSet::c0_control, in.substr(p, end - p - (space_before_end ? 1 : 0)));
          if (space_before_end) path.append("%20");
          p = end - 1;
        }
        break;

      case State::query:
        if (c == '#') {
          has_fragment = true;
          state = State::fragment;
        } else if (c != kEof) {
          // find returns npos, the largest size_t, when there is no '#', so min turns it into n.
          const std::size_t end = std::min(in.find('#', p), n);
          append_encoded(query, special ? EncodeSet::special_query : EncodeSet::query, in.substr(p, end - p));
          p = end - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_encoded(fragment, EncodeSet::fragment, in.substr(p));
          // Leaves the end for one more round, in which c is kEof and the loop stops.
          p = n - 1;
        }
        break;
    }
    if (p == n) break;
  }
  return nullptr;
}

Url UrlBuilder::finish() const {
  Url url;
  std::string& out = url.m_href;
  out.reserve(serialized_size());

  // Offsets are taken from the output as it grows, so each mark must stay between the appends it
  // separates; the accessors in Url slice the href by them.
  const auto mark = [&] { return static_cast<std::uint32_t>(out.size()); };
  out.append(scheme);
  out.push_back(':');
  url.m_protocol_end = mark();
  url.m_has_host = has_host;
  if (has_host) {
    out.append("//");
    out.append(username);
    url.m_username_end = mark();
    if (!password.empty()) {
      out.push_back(':');
      out.append(password);
    }
    if (!username.empty() || !password.empty()) out.push_back('@');
    url.m_host_start = mark();
    out.append(host);
    url.m_host_end = mark();
    if (port) {
      out.push_back(':');
      out.append(std::to_string(*port));
    }
    url.m_port_end = mark();
  } else {
    // Equal offsets make the port empty when there is no host.
    url.m_username_end = url.m_host_start = url.m_host_end = url.m_port_end = mark();
    // Without the guard a path that starts with an empty segment would read
    // back as a host.
    if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') out.append("/.");
  }
  // Marked after the "/." guard, so the guard is part of the href but not of the path: path "//x"
  // is written as "foo:/.//x".
  url.m_pathname_start = mark();
  out.append(path);
  url.m_search_start = mark();
  if (has_query) {
    out.push_back('?');
    out.append(query);
  }
  // Without a fragment this is the length of the href, which the query accessors use as the
  // query's end.
  url.m_hash_start = mark();
  if (has_fragment) {
    out.push_back('#');
    out.append(fragment);
  }
  url.m_has_query = has_query;
  url.m_has_fragment = has_fragment;
  url.m_opaque_path = opaque_path;
  url.m_port = port;
  return url;
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  // The base is a finished Url with its own href, so using the same builder for a base and then
  // for the input does not disturb it.
  thread_local UrlBuilder builder;
  builder.reset();
  if (input.size() > 0x7fffffffU) return std::unexpected(ParseError{"input-too-long"});
  if (const char* error = builder.run(input, base)) return std::unexpected(ParseError{error});
  // Component offsets are 32-bit; percent-encoding can triple the input.
  if (builder.serialized_size() > 0xffffffffU) return std::unexpected(ParseError{"input-too-long"});
  return builder.finish();
}

std::expected<Url, ParseError> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  // A base that does not parse fails the whole call with the base's error, even when the input is
  // absolute and would not need it.
  if (!parsed_base) return parsed_base;
  return parse(input, &*parsed_base);
}

}  // namespace tavro::url
