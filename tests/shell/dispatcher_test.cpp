// The dispatcher's matching and its synchronous answers, with a resolver
// that records the answer instead of a page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <tavro/shell/dispatcher.hpp>
#include <tavro/webview/invoke.hpp>

using tavro::webview::AppHandle;
using tavro::webview::InvokeRequest;
using tavro::webview::Json;
using tavro::webview::Payload;
using tavro::webview::Resolver;

namespace {

// The two fields vary independently: handled is the return value of dispatch_command, while answer
// is filled only if the resolver was called. A refused name shows as false with no answer.
struct Outcome {
  bool handled = false;
  // Set once the command has answered, before dispatch_command returned.
  std::optional<std::expected<Json, std::string>> answer;
};

Outcome dispatch(const std::string& name, Payload payload) {
  Outcome outcome;
  InvokeRequest request;
  request.name = name;
  request.payload = std::move(payload);
  // The callback writes through a reference to this frame's local, so dispatch is meant only for
  // names that are refused or answered before dispatch_command returns.
  request.resolver = Resolver::from_callback(
      [&outcome](std::expected<Json, std::string> answer) { outcome.answer = std::move(answer); });
  AppHandle app;
  outcome.handled = tavro::shell::dispatch_command(request, app);
  return outcome;
}

// No speech program can be found while these run.
class Dispatcher : public ::testing::Test {
 protected:
  // The text is copied before setenv replaces the variable, because the pointer from getenv need
  // not outlive that change.
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) m_saved = path;
    ::setenv("PATH", "/nonexistent", 1);
  }
  void TearDown() override { ::setenv("PATH", m_saved.c_str(), 1); }
  std::string m_saved;
};

}  // namespace

TEST_F(Dispatcher, UnknownNamesAreLeftToTheLayerUntouched) {
  // Near misses of real names: other case, a space before or after, a trailing newline, and the
  // empty name. Matching is exact, without trimming or case folding.
  for (const char* name : {"TTS_STOP", "tts_stop ", " tts_stop", "tavro_update", "rimo_devtools",
                           "rimo_set_options", "tavro_gate", "", "tts_stop\n"}) {
    Outcome outcome = dispatch(name, Json::object());
    EXPECT_FALSE(outcome.handled) << "'" << name << "'";
    // A refused name must leave the resolver unused, so that whoever handles the request next can
    // still answer it.
    EXPECT_FALSE(outcome.answer) << "'" << name << "'";
  }
}

TEST_F(Dispatcher, SynchronousCommandsAnswerBeforeReturning) {
  struct Case {
    std::string name;
    Payload payload;
    std::expected<Json, std::string> answer;
  };
  // Shared by three rows: an empty object, an object whose key differs only in case ("Text"), and
  // an array, which has no keys at all.
  const std::string missing_text =
      "invalid args `text` for command `tts_speak`: command tts_speak missing required key text";
  // tts_stop gives null whatever the payload holds, even bytes, as it reads no arguments. For
  // tts_speak, a null lang or rate counts as absent, so that row gets past the arguments and fails
  // only because PATH leads to no speech program. A bytes payload has its own error, distinct from
  // a missing key.
  const Case cases[] = {
      {"tts_stop", Json{{"op", "size"}}, Json(nullptr)},
      {"tts_stop", std::vector<std::uint8_t>{1}, Json(nullptr)},
      {"tts_available", Json::array(), Json(false)},
      {"tts_speak", Json::object(), std::unexpected(missing_text)},
      {"tts_speak", Json{{"Text", "x"}}, std::unexpected(missing_text)},
      {"tts_speak", Json::array({"x"}), std::unexpected(missing_text)},
      {"tts_speak", Json{{"text", "x"}, {"lang", nullptr}, {"rate", nullptr}},
       std::unexpected("no tts backend")},
      // The first failing argument decides: rate is never read.
      {"tts_speak", Json{{"text", 1}, {"rate", "1.2"}},
       std::unexpected(
           "invalid args `text` for command `tts_speak`: invalid type: integer `1`, expected a string")},
      {"tts_speak", Json{{"text", "x"}, {"rate", "1.2"}},
       std::unexpected(
           "invalid args `rate` for command `tts_speak`: invalid type: string \"1.2\", expected a number")},
      {"tts_speak", std::vector<std::uint8_t>{1, 2},
       std::unexpected(
           "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text "
           "but the IPC call used a bytes payload")},
      {"tavro_open_app_window", Json::object(),
       std::unexpected(
           "invalid args `url` for command `tavro_open_app_window`: command tavro_open_app_window missing "
           "required key url")},
      {"tavro_open_app_window", Json{{"url", "not an address"}}, std::unexpected("bad address")},
      {"tavro_open_app_window", Json{{"url", "https://evil.test/"}}, std::unexpected("foreign host refused")},
  };
  for (const auto& c : cases) {
    Outcome outcome = dispatch(c.name, c.payload);
    EXPECT_TRUE(outcome.handled) << c.name;
    // Stops the test here if there was no answer, since the next line dereferences it.
    ASSERT_TRUE(outcome.answer) << c.name;
    EXPECT_EQ(*outcome.answer, c.answer) << c.name;
  }
}
