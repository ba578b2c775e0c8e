// The WHATWG URL Standard's basic URL parser and serializer.
// Pure functions and values: any thread.
#pragma once

#include <tavro/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::url {

// Why a parse failed: the standard's validation error that made it fail
// (e.g. "invalid-URL-unit", "host-invalid-code-point", "port-out-of-range").
struct ParseError {
  std::string reason;
};

class Url {
public:
  // The basic URL parser with an optional base. Input is UTF-8.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
  static std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

  // Components as the URL serializer writes them.
  const std::string& href() const noexcept { return m_href; }
  std::string scheme() const;    // "https" (no ':')
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  bool has_host() const noexcept;           // host is non-null
  std::string host() const;                  // serialized host, without port ("" when null)
  std::string hostname() const { return host(); }
  std::string host_with_port() const;        // the API's "host": host[:port]
  std::string port() const;                  // "" when null (default ports are null)
  std::optional<std::uint16_t> port_number() const;
  std::string pathname() const;             // serialized path
  std::optional<std::string> query() const;  // without '?'; nullopt when null
  std::string search() const;               // "?query" or ""
  std::optional<std::string> fragment() const;
  std::string hash() const;                 // "#fragment" or ""
  bool has_opaque_path() const noexcept;
  bool is_special() const noexcept;
  std::string origin() const;               // serialized origin; "null" when opaque

private:
  friend class UrlParser;
  std::string m_href;
  // Offsets into m_href (ada-style components are an implementation detail).
  std::uint32_t m_protocol_end = 0, m_username_end = 0, m_host_start = 0, m_host_end = 0,
                m_port_end = 0, m_pathname_start = 0, m_search_start = 0, m_hash_start = 0;
  bool m_has_host = false, m_has_query = false, m_has_fragment = false, m_opaque_path = false;
  std::optional<std::uint16_t> m_port;
};

}  // namespace tavro::url
