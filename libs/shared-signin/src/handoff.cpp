/*
 * Builds the hand-off address by appending a ticket and a return path to the platform origin. Both
 * are percent-encoded, so a ?, & or # inside them cannot end their parameter, while the origin
 * goes in as given. A separate function cuts the return path out of a full address.
 */
#include "tavro/shared_signin/handoff.hpp"

#include "tavro/shared_signin/text.hpp"

namespace tavro::shared_signin {

std::string session_handoff_url(std::string_view platform_origin, std::string_view ticket,
                                std::string_view return_path) {
  std::string url(platform_origin);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(return_path);
  return url;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Worst case: each byte becomes three.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so that a byte above 0x7F gives a valid kHex index: 0xE9 splits into 14 and 9,
    // hence %E9.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string return_path(std::string_view address) {
  std::string_view rest = trim_white_space(address);
  if (const auto separator = rest.find("://"); separator != std::string_view::npos) {
    rest.remove_prefix(separator + 3);
  }
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string candidate;
  // A query without a path, as in host?a=1, becomes /?a=1.
  if (rest[start] != '/') candidate.push_back('/');
  candidate.append(rest.substr(start));
  // Two leading slashes would name another host; keep exactly one.
  std::size_t extra = 0;
  while (candidate.size() - extra > 1 && candidate[extra] == '/' && candidate[extra + 1] == '/') ++extra;
  // For ///a, extra is 2 and /a remains.
  candidate.erase(0, extra);
  if (candidate.empty()) return "/";
  return candidate;
}

}  // namespace tavro::shared_signin
