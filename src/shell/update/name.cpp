#include <algorithm>
#include <array>

#include "pieces.hpp"

namespace tavro::shell {
namespace {

constexpr std::size_t kMaxNameLength = 128;

struct KindSuffix {
  std::string_view suffix;
  InstallerKind kind;
};
// In the order in which they are tested.
constexpr std::array<KindSuffix, 4> kSuffixes = {{{".exe", InstallerKind::Exe},
                                                  {".msi", InstallerKind::Msi},
                                                  {".appimage", InstallerKind::AppImage},
                                                  {".deb", InstallerKind::Deb}}};

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

InstallerKind installer_kind(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::string lower(name.size(), '\0');
  std::transform(name.begin(), name.end(), lower.begin(), ascii_lower);
  for (const auto& [suffix, kind] : kSuffixes)
    if (lower.ends_with(suffix)) return kind;
  return InstallerKind::Other;
}

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename) {
  if (auto slash = filename.find_last_of("/\\"); slash != std::string_view::npos)
    filename.remove_prefix(slash + 1);
  std::string name;
  std::copy_if(filename.begin(), filename.end(), std::back_inserter(name), is_name_char);
  auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected(std::string("bad installer name"));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameLength) return std::unexpected(std::string("bad installer name"));
  switch (installer_kind(name)) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
    case InstallerKind::AppImage:
    case InstallerKind::Deb:
      return name;
    case InstallerKind::Other:
      break;
  }
  return std::unexpected(std::string("unsupported installer kind"));
}

}  // namespace tavro::shell
