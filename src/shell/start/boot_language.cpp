/*
 * Finds the language an installer recorded in the registry and reduces it to a short code. Each
 * candidate name forms a key that is queried with the reg tool; the last word of the output is
 * parsed as a decimal number, and its low bits select the code. A candidate that yields no number
 * passes the turn to the next.
 */
#include "tavro/shell/start/boot_language.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <tavro/shell/process.hpp>

namespace tavro::shell {
namespace {

std::string registry_key(const std::string& candidate, const std::string& product_name) {
  return "HKCU\\Software\\" + candidate + "\\" + product_name;
}

// The last non-empty run between White_Space characters. Broken UTF-8 counts
// as U+FFFD, which is not white space, so it stays inside its word.
std::string_view last_word(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t word_start = -1, word_end = -1, current_start = -1;
  for (std::int32_t i = 0; i < length;) {
    // U8_NEXT moves i past the character, so its start is saved here to serve as the end of a
    // word.
    std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space) {
      if (current_start >= 0) word_start = current_start, word_end = at, current_start = -1;
    } else if (current_start < 0) {
      current_start = at;
    }
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (current_start >= 0) word_start = current_start, word_end = length;
  if (word_start < 0) return {};
  return text.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(word_end - word_start));
}

}  // namespace

// The publisher comes first, then the identifier's second part: "com.example.app" gives "example",
// as does "com.example". An identifier without a dot adds nothing.
std::vector<std::string> boot_language_candidates(const webview::AppConfig& config) {
  std::vector<std::string> candidates;
  if (config.publisher) candidates.push_back(*config.publisher);
  auto first_dot = config.identifier.find('.');
  if (first_dot != std::string::npos) {
    auto second_dot = config.identifier.find('.', first_dot + 1);
    candidates.push_back(config.identifier.substr(
        first_dot + 1, second_dot == std::string::npos ? std::string::npos : second_dot - first_dot - 1));
  }
  return candidates;
}

std::optional<std::uint32_t> installer_language_number(std::string_view reg_output) {
  auto word = last_word(reg_output);
  // from_chars does not accept a leading plus, so one is dropped; a lone "+" then counts as empty.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  for (char c : word)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Digits alone can still overflow: 4294967296 does not fit 32 bits and gives no number.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::string boot_language_code(std::uint32_t language_id) {
  // The low ten bits of a Windows language identifier hold the primary language, the rest the
  // regional variant. 1065 is 0x429, which masks to 0x29 and gives "fa"; 1033 masks to 0x09 and
  // gives "en".
  switch (language_id & 0x3FF) {
    case 0x29:
      return "fa";
    case 0x09:
      return "en";
    case 0x01:
      return "ar";
    default:
      return "";
  }
}

// The first candidate whose value reads as a number decides, whether or not
// its language is one the panel knows.
std::string read_boot_language(const webview::AppConfig& config) {
  for (const auto& candidate : boot_language_candidates(config)) {
    ProcessSpec spec{
        .program = "reg",
        .args = {"query", registry_key(candidate, config.product_name), "/v", "Installer Language"},
        .stdin_mode = Stream::Null,
        .stdout_mode = Stream::Pipe,
        .stderr_mode = Stream::Pipe,
        .environment = std::nullopt,
    };
    auto result = run_and_wait(spec);
    if (!result) continue;
    auto number = installer_language_number(result->stdout_bytes);
    if (!number) continue;
    return boot_language_code(*number);
  }
  // An unlisted language also gives an empty string, so the caller cannot tell the two cases
  // apart.
  return "";
}

}  // namespace tavro::shell
