// Page patterns: the constructor-string form "scheme://host[:port][/]" of a
// URL pattern. User name, password, path, query and fragment are wildcards;
// the port is the written one, or the scheme's default when none is written
// (a page on another port is another origin). The host may hold one "*",
// which matches any run of characters, dots included. Literal parts are
// canonicalised the way the URL parser writes them, so matching is plain
// comparison of parsed components.
#include <tavro/url/page_pattern.hpp>

#include "host.hpp"

namespace tavro::url {
namespace {

bool is_scheme_text(std::string_view s) {
  if (s.empty() || !((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z')) return false;
  for (char c : s) {
    const bool alpha = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!alpha && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

// Pattern syntax beyond a literal and one "*": named groups, regular
// expressions, groups, modifiers and escapes.
bool has_pattern_syntax(std::string_view s) {
  return s.find_first_of(":(){}+?\\*") != std::string_view::npos;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// An IPv6 literal is canonicalised by lower-casing only; it must hold nothing
// but hex digits, colons and the brackets.
bool canonical_ipv6_text(std::string_view in, std::string& out) {
  out = lower(in);
  for (char c : out) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// The literal text of a host pattern as the URL parser writes a host.
bool canonical_host_text(std::string_view text, detail::HostKind kind, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  if (text.front() == '[') return canonical_ipv6_text(text, out);
  return detail::parse_host(text, kind, out) == nullptr;
}

}  // namespace

std::expected<PagePattern, std::string> PagePattern::compile(std::string_view pattern) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(std::string("page pattern \"").append(pattern).append("\": ").append(why));
  };
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return fail("expected scheme://host");
  const std::string_view scheme = pattern.substr(0, sep);
  std::string_view rest = pattern.substr(sep + 3);
  if (!is_scheme_text(scheme)) return fail("bad scheme");
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);  // a lone "/" path is no path
  if (rest.find_first_of("/?#@") != std::string_view::npos) {
    return fail("only scheme, host and port are supported");
  }

  PagePattern out;
  out.m_text = std::string(pattern);
  out.m_scheme = lower(scheme);
  const auto kind = is_special_scheme(out.m_scheme) ? detail::HostKind::special : detail::HostKind::opaque;

  std::string_view host = rest;
  std::string_view port;
  if (const auto colon = rest.rfind(':');
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return fail("empty host");

  const auto star = host.find('*');
  const std::string_view prefix = host.substr(0, star);
  const std::string_view suffix = star == std::string_view::npos ? std::string_view{} : host.substr(star + 1);
  if (has_pattern_syntax(prefix) || has_pattern_syntax(suffix)) return fail("unsupported host pattern");
  if (!canonical_host_text(prefix, kind, out.m_host_prefix) ||
      !canonical_host_text(suffix, kind, out.m_host_suffix)) {
    return fail("bad host");
  }
  out.m_host_wildcard = star != std::string_view::npos;

  // The port as the parser writes it for this scheme: a default port is "".
  if (!port.empty()) {
    for (char c : port) {
      if (c < '0' || c > '9') return fail("bad port");
    }
    const auto parsed = Url::parse(std::string(out.m_scheme).append("://x:").append(port));
    if (!parsed) return fail("bad port");
    out.m_port.assign(parsed->port_view());
  }
  return out;
}

bool PagePattern::matches(const Url& url) const {
  if (url.scheme_view() != m_scheme) return false;
  const std::string_view host = url.host_view();  // "" when the URL has no host
  if (m_host_wildcard) {
    if (host.size() < m_host_prefix.size() + m_host_suffix.size()) return false;
    if (!host.starts_with(m_host_prefix) || !host.ends_with(m_host_suffix)) return false;
  } else if (host != m_host_prefix) {
    return false;
  }
  return url.port_view() == m_port;
}

bool PagePattern::matches(std::string_view href) const {
  const auto url = Url::parse(href);
  return url && matches(*url);
}

}  // namespace tavro::url
