// The WHATWG URL Standard's basic URL parser and serializer.
// Pure functions and values: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>

namespace tavro::url {

// Why a parse failed: the standard's validation error that made it fail
// (e.g. "invalid-URL-unit", "host-invalid-code-point", "port-out-of-range").
struct ParseError {
  std::string reason;
};

class Url {
 public:
  // The basic URL parser with an optional base. Input is UTF-8; ill-formed
  // sequences are read as U+FFFD, as a UTF-8 decoder would.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
  static std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

  // Components as the URL serializer writes them.
  const std::string& href() const noexcept { return m_href; }
  std::string scheme() const;    // "https" (no ':')
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  bool has_host() const noexcept;  // host is non-null
  std::string host() const;        // serialized host, without port ("" when null)
  std::string hostname() const { return host(); }
  std::string host_with_port() const;  // the API's "host": host[:port]
  std::string port() const;            // "" when null (default ports are null)
  std::optional<std::uint16_t> port_number() const;
  std::string pathname() const;              // serialized path
  std::optional<std::string> query() const;  // without '?'; nullopt when null
  std::string search() const;                // "?query" or ""
  std::optional<std::string> fragment() const;
  std::string hash() const;  // "#fragment" or ""
  bool has_opaque_path() const noexcept;
  bool is_special() const noexcept;
  std::string origin() const;  // serialized origin; "null" when opaque

  // The same components as views into href(); valid while this Url lives.
  std::string_view scheme_view() const noexcept { return span(0, m_protocol_end - 1); }
  std::string_view username_view() const noexcept;
  std::string_view password_view() const noexcept;
  std::string_view host_view() const noexcept { return span(m_host_start, m_host_end); }
  std::string_view port_view() const noexcept;
  std::string_view pathname_view() const noexcept { return span(m_pathname_start, m_search_start); }
  std::string_view query_view() const noexcept;     // "" when null or empty
  std::string_view fragment_view() const noexcept;  // "" when null or empty

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.m_href == b.m_href; }

 private:
  friend class UrlBuilder;
  std::string_view span(std::uint32_t from, std::uint32_t to) const noexcept {
    return std::string_view(m_href).substr(from, to - from);
  }

  std::string m_href;
  // Offsets into m_href:
  //   m_protocol_end   just past the scheme's ':'
  //   m_username_end   end of the user name (credentials sit between "//" and the host)
  //   m_host_start/end the serialized host (empty range when the host is null)
  //   m_port_end       end of ":port" (== m_host_end when the port is null)
  //   m_pathname_start start of the serialized path (after a "/." guard)
  //   m_search_start   end of the path: the '?' when there is a query
  //   m_hash_start     end of the query: the '#' when there is a fragment
  std::uint32_t m_protocol_end = 0, m_username_end = 0, m_host_start = 0, m_host_end = 0, m_port_end = 0,
                m_pathname_start = 0, m_search_start = 0, m_hash_start = 0;
  bool m_has_host = false, m_has_query = false, m_has_fragment = false, m_opaque_path = false;
  std::optional<std::uint16_t> m_port;
};

}  // namespace tavro::url
