// Every accepted installer name obeys the name rules and names a file
// directly inside the download folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/shell/update/pieces.hpp"

namespace {

// Spelled out as ASCII ranges, so the result does not depend on the locale and bytes above 127 are
// refused.
bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Works on its own copy, so lowering the case for the comparison leaves the caller's name
// untouched; "Setup.MSI" counts as an .msi.
bool has_kind(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name.ends_with(".exe") || name.ends_with(".msi") || name.ends_with(".appimage") ||
         name.ends_with(".deb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string filename(reinterpret_cast<const char*>(data), size);
  auto name = tavro::shell::sanitize_installer_name(filename);
  if (!name) {
    if (name.error() != "bad installer name" && name.error() != "unsupported installer kind") std::abort();
    return 0;
  }
  // The empty check has to come first, because front() and back() need at least one character.
  if (name->empty() || name->size() > 128 || name->front() == '.' || name->back() == '.') std::abort();
  for (char c : *name)
    if (!allowed(c)) std::abort();
  if (!has_kind(*name)) std::abort();
  const std::filesystem::path folder = "/tmp/tavro-update";
  // Joining an absolute name would discard the folder, and normalising resolves any "..", so
  // either would change the parent. This is worked out on the text alone, without touching the
  // disk.
  if ((folder / *name).lexically_normal().parent_path() != folder) std::abort();
  return 0;
}
