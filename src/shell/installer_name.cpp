#include <algorithm>
#include <array>

#include "update_internal.hpp"

namespace tavro::shell {
namespace {

constexpr std::size_t kMaxNameLength = 128;
constexpr std::array<std::string_view, 4> kSuffixes = {".exe", ".msi", ".appimage", ".deb"};

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename) {
  if (auto slash = filename.find_last_of("/\\"); slash != std::string_view::npos)
    filename.remove_prefix(slash + 1);
  std::string name;
  std::copy_if(filename.begin(), filename.end(), std::back_inserter(name), is_name_char);
  auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected(std::string("bad installer name"));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameLength) return std::unexpected(std::string("bad installer name"));
  std::string lower(name.size(), '\0');
  std::transform(name.begin(), name.end(), lower.begin(), ascii_lower);
  if (std::none_of(kSuffixes.begin(), kSuffixes.end(),
                   [&](std::string_view s) { return lower.ends_with(s); }))
    return std::unexpected(std::string("unsupported installer kind"));
  return name;
}

}  // namespace tavro::shell
