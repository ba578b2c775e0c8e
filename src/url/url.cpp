// Component accessors and the origin of a parsed Url.
#include <tavro/url/url.hpp>

namespace tavro::url {

std::string_view Url::username_view() const noexcept {
  // Without a host, the four authority offsets all equal m_protocol_end, so the m_has_host test
  // has to come first: the span would otherwise start two bytes past its end. A host that begins
  // right after "//" means no credentials were written.
  if (!m_has_host || m_host_start == m_protocol_end + 2) return {};
  return span(m_protocol_end + 2, m_username_end);
}

std::string_view Url::password_view() const noexcept {
  if (!m_has_host || m_username_end + 1 >= m_host_start || m_href[m_username_end] != ':') return {};
  return span(m_username_end + 1, m_host_start - 1);
}

std::string_view Url::port_view() const noexcept {
  return m_port_end > m_host_end ? span(m_host_end + 1, m_port_end) : std::string_view{};
}

std::string_view Url::query_view() const noexcept {
  // The serializer sets m_hash_start to the end of the href when there is no fragment, so it ends
  // the query in both cases.
  return m_has_query ? span(m_search_start + 1, m_hash_start) : std::string_view{};
}

std::string_view Url::fragment_view() const noexcept {
  return m_has_fragment ? span(m_hash_start + 1, static_cast<std::uint32_t>(m_href.size()))
                        : std::string_view{};
}

std::string Url::scheme() const {
  return std::string(scheme_view());
}
std::string Url::protocol() const {
  return std::string(span(0, m_protocol_end));
}
std::string Url::username() const {
  return std::string(username_view());
}
std::string Url::password() const {
  return std::string(password_view());
}
bool Url::has_host() const noexcept {
  return m_has_host;
}
std::string Url::host() const {
  return std::string(host_view());
}
std::string Url::host_with_port() const {
  return std::string(span(m_host_start, m_port_end));
}
std::string Url::port() const {
  return std::string(port_view());
}
std::optional<std::uint16_t> Url::port_number() const {
  return m_port;
}
std::string Url::pathname() const {
  return std::string(pathname_view());
}

std::optional<std::string> Url::query() const {
  if (!m_has_query) return std::nullopt;
  return std::string(query_view());
}

std::string Url::search() const {
  // A bare "?" gives an empty string here, while query() still tells it from a missing query by
  // returning an empty string instead of nullopt.
  return m_has_query && m_hash_start > m_search_start + 1 ? std::string(span(m_search_start, m_hash_start))
                                                          : std::string();
}

std::optional<std::string> Url::fragment() const {
  if (!m_has_fragment) return std::nullopt;
  return std::string(fragment_view());
}

std::string Url::hash() const {
  return m_has_fragment && m_href.size() > m_hash_start + 1
             ? std::string(span(m_hash_start, static_cast<std::uint32_t>(m_href.size())))
             : std::string();
}

bool Url::has_opaque_path() const noexcept {
  return m_opaque_path;
}

bool Url::is_special() const noexcept {
  const std::string_view s = scheme_view();
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string Url::origin() const {
  const std::string_view s = scheme_view();
  if (s == "blob") {
    // A blob URL's origin is that of the URL in its path, when that is an
    // http(s) URL.
    const auto inner = parse(pathname_view());
    // The scheme test comes before the nested call, so recursion goes one level deep at most; a
    // blob URL inside a blob URL gives "null".
    if (inner && (inner->scheme_view() == "http" || inner->scheme_view() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(span(0, m_protocol_end));
    out.append("//");
    out.append(span(m_host_start, m_port_end));
    return out;
  }
  return "null";
}

}  // namespace tavro::url
