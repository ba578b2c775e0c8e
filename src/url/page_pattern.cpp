// Page patterns: the constructor-string form "scheme://host[:port][/]" of a
// URL pattern. Components the string leaves out are wildcards, the host may
// hold one "*" wildcard, and literal parts are canonicalised the way the URL
// parser writes them, so matching is plain comparison of parsed components.
#include <tavro/url/page_pattern.hpp>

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

// Characters that would make the pattern more than a scheme and a host.
bool has_pattern_syntax(std::string_view s) {
  return s.find_first_of(":(){}+?\\") != std::string_view::npos;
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
  if (rest.find_first_of("/?#@") != std::string_view::npos)
    return fail("only scheme, host and port are supported");

  PagePattern out;
  out.m_text = std::string(pattern);
  out.m_scheme = lower(scheme);

  std::string_view host = rest;
  std::string_view port;
  bool has_port = false;
  if (const auto colon = rest.rfind(':');
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return fail("empty host");

  const auto star = host.find('*');
  if (star == std::string_view::npos) {
    // A literal host: canonical as the parser writes it, port default-dropped.
    const auto parsed = Url::parse(std::string(out.m_scheme).append("://").append(rest));
    if (!parsed || !parsed->has_host() || parsed->host_view().empty()) return fail("bad host");
    out.m_host_prefix.assign(parsed->host_view());
    if (has_port) {
      out.m_any_port = false;
      out.m_port.assign(parsed->port_view());
    }
    return out;
  }
  if (host.find('*', star + 1) != std::string_view::npos) return fail("more than one wildcard in the host");
  const std::string_view prefix = host.substr(0, star);
  const std::string_view suffix = host.substr(star + 1);
  if (has_pattern_syntax(prefix) || has_pattern_syntax(suffix)) return fail("unsupported host pattern");
  for (std::string_view part : {prefix, suffix}) {
    for (char c : part) {
      if (static_cast<unsigned char>(c) >= 0x80 || c == '%' || c <= ' ' || c == '[' || c == ']' || c == '|' ||
          c == '^' || c == '<' || c == '>') {
        return fail("unsupported host pattern");
      }
    }
  }
  out.m_host_wildcard = true;
  out.m_host_prefix = lower(prefix);
  out.m_host_suffix = lower(suffix);
  if (has_port) {
    // Canonicalise the port through the parser too, so a default port is "".
    const auto parsed = Url::parse(std::string(out.m_scheme).append("://x:").append(port));
    if (!parsed) return fail("bad port");
    out.m_any_port = false;
    out.m_port.assign(parsed->port_view());
  }
  return out;
}

bool PagePattern::matches(const Url& url) const {
  if (url.scheme_view() != m_scheme) return false;
  if (!url.has_host()) return false;
  const std::string_view host = url.host_view();
  if (m_host_wildcard) {
    if (host.size() < m_host_prefix.size() + m_host_suffix.size()) return false;
    if (!host.starts_with(m_host_prefix) || !host.ends_with(m_host_suffix)) return false;
  } else if (host != m_host_prefix) {
    return false;
  }
  return m_any_port || url.port_view() == m_port;
}

bool PagePattern::matches(std::string_view href) const {
  const auto url = Url::parse(href);
  return url && matches(*url);
}

}  // namespace tavro::url
