// Page patterns of the permission set: URL patterns (WHATWG URL Pattern
// Standard) written as scheme and host only, e.g. "https://app.example.io" or
// "https://*.example.io", optionally with a port and a lone "/" path.
// Path, query and fragment match anything; so do user name and password. A
// pattern without a port matches the scheme's default port only. A "*" in the
// host matches any run of characters, dots included.
// Compile once; match from any thread (immutable).
#pragma once

#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/url/url.hpp>

namespace tavro::url {

class PagePattern {
 public:
  static std::expected<PagePattern, std::string> compile(std::string_view pattern);
  bool matches(const Url& url) const;
  bool matches(std::string_view href) const;  // parses first; a parse failure never matches
  const std::string& text() const noexcept { return m_text; }

 private:
  std::string m_text;
  std::string m_scheme;       // literal, lower-case
  std::string m_host_prefix;  // host pattern split at its one "*" (or whole literal)
  std::string m_host_suffix;
  bool m_host_wildcard = false;
  std::string m_port;  // as the parser writes it: "" means the scheme's default port
};

}  // namespace tavro::url
