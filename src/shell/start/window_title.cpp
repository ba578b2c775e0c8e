#include "tavro/shell/start/window_title.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tavro::shell {
namespace {

// Primary language identifiers (the low 10 bits of a Windows language id).
// Only Persian changes the title; the other rows keep the id honest for
// anything else that may read it.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 16> kPrimaryLanguages = {{
    {"ar", 0x01},
    {"de", 0x07},
    {"en", 0x09},
    {"es", 0x0A},
    {"fa", 0x29},
    {"fr", 0x0C},
    {"he", 0x0D},
    {"hi", 0x39},
    {"it", 0x10},
    {"ja", 0x11},
    {"ko", 0x12},
    {"nl", 0x13},
    {"pt", 0x16},
    {"ru", 0x19},
    {"tr", 0x1F},
    {"zh", 0x04},
}};
constexpr std::uint16_t kSublangDefault = 0x01 << 10;
constexpr std::uint16_t kEnglishUs = 0x0409;

}  // namespace

std::uint16_t language_id_for_locale(std::string_view locale) {
  // "ll_TT.codeset@modifier": the language is everything before the first '_', '.' or '@'.
  auto language = locale.substr(0, locale.find_first_of("_.@"));
  std::string lower(language);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [code, primary] : kPrimaryLanguages)
    if (code == lower) return static_cast<std::uint16_t>(kSublangDefault | primary);
  return kEnglishUs;
}

std::uint16_t user_ui_language() {
  const gchar* const* names = g_get_language_names();
  if (names == nullptr || names[0] == nullptr) return kEnglishUs;
  return language_id_for_locale(names[0]);
}

std::string title_for_language(std::uint16_t language_id) {
  return std::string((language_id & 0x3FF) == 0x29 ? kPersianTitle : kEnglishTitle);
}

std::string window_title() {
  return title_for_language(user_ui_language());
}

}  // namespace tavro::shell
