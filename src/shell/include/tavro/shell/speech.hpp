// Text-to-speech through the external program `spd-say`, found with `which`.
// The commands run on the main thread (the availability cache is unlocked);
// the pure helpers may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <vector>

namespace tavro::shell {

// "spd-say" when `which spd-say` ends with status 0; else none.
std::optional<std::string> find_speech_program();

// Probed once per process; later installs or removals show only in a new process.
bool tts_available();
void tts_stop();
std::expected<void, std::string> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                           std::optional<float> rate);

// Pure helpers of tts_speak.
// The page's rate (1.0 normal, 0.1 to 2.0) as spd-say's -100..100, in float arithmetic.
int speech_rate(std::optional<float> rate);
// `lang` up to its first '-' or '_'.
std::string speech_language(std::string_view lang);
// The first `limit` Unicode scalar values of UTF-8 `text`.
std::string first_characters(std::string_view text, std::size_t limit);
// True when `text` is empty once Unicode White_Space is removed from both ends.
bool is_blank(std::string_view text);
// The arguments of the speaking spd-say run.
std::vector<std::string> speak_arguments(const std::string& spoken, const std::optional<std::string>& lang,
                                         std::optional<float> rate);

}  // namespace tavro::shell
