/*
 * Speaks text by running an external speech program found through the search path. A speak request
 * looks the program up, cuts the text, stops earlier speech and then starts a detached process
 * with the built arguments. Text is walked as UTF-8 code points, so a cut never splits a
 * character.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <tavro/shell/process.hpp>
#include <tavro/shell/speech.hpp>

namespace tavro::shell {
namespace {

constexpr std::size_t kSpokenLimit = 400;
constexpr const char* kSpeechProgram = "spd-say";

struct SpeechAvailableCache {
  bool probed = false;
  bool available = false;
};
SpeechAvailableCache speech_available_cache;  // main thread only

// The stop request: waited for, with the shell's own streams; failures ignored.
void send_stop_request(const std::string& program) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = {"-C"};
  (void)run_and_wait(spec);
}

}  // namespace

std::optional<std::string> find_speech_program() {
  ProcessSpec spec;
  spec.program = "which";
  spec.args = {kSpeechProgram};
  spec.stdout_mode = Stream::Null;
  spec.stderr_mode = Stream::Null;
  auto result = run_and_wait(spec);
  // A lookup that could not run at all counts the same as a program that was not found.
  if (result && result->exit_status == 0) return std::string(kSpeechProgram);
  return std::nullopt;
}

// The first answer is kept for the life of the process, while tts_speak and tts_stop look the
// program up afresh on each call.
bool tts_available() {
  if (!speech_available_cache.probed) {
    speech_available_cache.available = find_speech_program().has_value();
    speech_available_cache.probed = true;
  }
  return speech_available_cache.available;
}

void tts_stop() {
  if (auto program = find_speech_program()) send_stop_request(*program);
}

std::expected<void, std::string> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                           std::optional<float> rate) {
  auto program = find_speech_program();
  if (!program) return std::unexpected("no tts backend");
  std::string spoken = first_characters(text, kSpokenLimit);
  // Blankness is judged after the cut, so 400 spaces followed by words count as blank. This
  // succeeds without stopping speech already under way.
  if (is_blank(spoken)) return {};
  // The stop is waited for before the new process starts, so it cannot cut off the new text.
  send_stop_request(*program);

  ProcessSpec spec;
  spec.program = *program;
  spec.args = speak_arguments(spoken, lang, rate);
  spec.stdout_mode = Stream::Null;
  spec.stderr_mode = Stream::Null;
  return spawn_detached(spec);
}

// Maps a speed factor to a percentage offset, with no value meaning 1.0: 1.5 gives 50, 0.1 gives
// -90, and 5.0 is first held to 2.0 and gives 100.
int speech_rate(std::optional<float> rate) {
  float r = rate.value_or(1.0f);
  // NaN passes both bounds unchanged and ends as 0 below.
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  float v = std::round((r - 1.0f) * 100.0f);
  std::int32_t whole;
  // Converting NaN to an integer is undefined in C++, so it has to be caught before the cast.
  if (std::isnan(v)) {
    whole = 0;
  } else if (v >= 2147483648.0f) {
    whole = std::numeric_limits<std::int32_t>::max();
  } else if (v < -2147483648.0f) {
    whole = std::numeric_limits<std::int32_t>::min();
  } else {
    whole = static_cast<std::int32_t>(v);
  }
  if (whole < -100) whole = -100;
  if (whole > 100) whole = 100;
  return whole;
}

// Keeps what precedes the first hyphen or underscore: "fa-IR" gives "fa", and "en" stays whole.
std::string speech_language(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string first_characters(std::string_view text, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  // An ill-formed sequence counts as one character, as a reader replacing it would see it.
  for (std::size_t count = 0; count < limit && offset < length; ++count) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    (void)c;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(offset)));
}

bool is_blank(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    // A broken sequence counts as content; empty text never enters the loop and is blank.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::vector<std::string> speak_arguments(const std::string& spoken, const std::optional<std::string>& lang,
                                         std::optional<float> rate) {
  std::vector<std::string> args{"-r", std::to_string(speech_rate(rate))};
  if (lang) {
    args.push_back("-l");
    args.push_back(speech_language(*lang));
  }
  // Ends the options, so spoken text that begins with a dash is not read as one.
  args.push_back("--");
  args.push_back(spoken);
  return args;
}

}  // namespace tavro::shell
