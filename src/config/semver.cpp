/*
 * Parses major.minor.patch with optional pre-release and build parts into a SemVer. The suffixes
 * are cut off first, so that the final loop sees only the dotted numbers. The first bad part ends
 * the parse with an error text.
 */
#include <cctype>
#include <charconv>

#include "tavro/config/app_context.hpp"

namespace tavro::config {
namespace {

// A numeric identifier: digits only, no leading zero unless it is "0".
std::expected<std::uint64_t, std::string> numeric_part(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0'))
    return std::unexpected("bad version number \"" + std::string(part) + "\"");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Both checks are needed: 1x stops from_chars before the end of the text, while
  // 18446744073709551616 is all digits but overflows and sets ec.
  if (ec != std::errc() || end != part.data() + part.size())
    return std::unexpected("bad version number \"" + std::string(part) + "\"");
  return value;
}

bool valid_identifiers(std::string_view dotted) {
  if (dotted.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = dotted.find('.', start);
    auto id = dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches doubled, leading and trailing dots: a..b, .a and a. each yield an empty identifier.
    if (id.empty()) return false;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<webview::SemVer, std::string> parse_semver(std::string_view text) {
  webview::SemVer version;
  // The build part must go first because it may hold a dash: in 1.2.3+a-b the dash would otherwise
  // start a pre-release b.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::unexpected(std::string("bad build metadata"));
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre)) return std::unexpected(std::string("bad pre-release"));
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected(std::string("expected major.minor.patch"));
    auto value = numeric_part(text.substr(0, dot));
    if (!value) return std::unexpected(value.error());
    *fields[i] = *value;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

}  // namespace tavro::config
