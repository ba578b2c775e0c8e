// The window title by the user's interface language. Any thread (it reads the
// environment; nothing may change the locale variables meanwhile).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::shell {

inline constexpr std::string_view kEnglishTitle = "Robotics & Reinforcement Learning";
inline constexpr std::string_view kPersianTitle =
    "\u0631\u0648\u0628\u0627\u062A\u06CC\u06A9 \u0648 \u06CC\u0627\u062F\u06AF\u06CC\u0631\u06CC\u0650 "
    "\u062A\u0642\u0648\u06CC\u062A\u06CC";

// A Windows language identifier for a POSIX locale name ("fa_IR.UTF-8",
// "en", "C"): the primary language from a small table of our own, with the
// default sub-language. Unknown names and "C"/"POSIX" give 0x0409 (English).
std::uint16_t language_id_for_locale(std::string_view locale);

// The user's default interface language as a Windows language identifier:
// the first of GLib's language names (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, in
// that precedence) mapped by language_id_for_locale.
std::uint16_t user_ui_language();

// The Persian title when the primary language (low 10 bits) is 0x29, else English.
std::string title_for_language(std::uint16_t language_id);

std::string window_title();

}  // namespace tavro::shell
