// The speech commands against recording stand-ins for spd-say (and which).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tavro/shell/speech.hpp>
#include <thread>

namespace fs = std::filesystem;
using namespace tavro::shell;
using Calls = std::vector<std::vector<std::string>>;

namespace {

// A PATH holding only a temporary folder with the given stand-ins plus the
// system folders for sh and which; restored afterwards.
class FakePath {
 public:
  FakePath() {
    std::string pattern = (fs::temp_directory_path() / "tavro-speech-XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    m_log = m_dir / "calls";
    if (const char* path = std::getenv("PATH")) m_saved = path;
  }
  ~FakePath() {
    ::setenv("PATH", m_saved.c_str(), 1);
    fs::remove_all(m_dir);
  }
  // Each call appends its arguments, each ended by NUL, and then a record
  // separator. The record is put together first and appended in one write,
  // so that a reader never sees half of it and runs that overlap cannot mix
  // their fields.
  void add_recording_spd_say() {
    const std::string log = m_log.string();
    write_program("spd-say",
                  "#!/bin/sh\nrecord=\"$(mktemp '" + log + ".XXXXXX')\" || exit 1\n" +
                      "{ for a; do printf '%s\\0' \"$a\"; done; printf '\\036'; } > \"$record\"\n" +
                      "cat \"$record\" >> '" + log + "'\nrm -f \"$record\"\n");
  }
  void write_program(const std::string& name, const std::string& script) {
    std::ofstream(m_dir / name) << script;
    fs::permissions(m_dir / name, fs::perms::owner_all);
  }
  void use(bool with_system) {
    std::string path = m_dir.string() + (with_system ? ":/usr/bin:/bin" : "");
    ::setenv("PATH", path.c_str(), 1);
  }
  // The complete records only: a run still writing has not finished its own.
  Calls calls() const {
    std::ifstream in(m_log, std::ios::binary);
    Calls result;
    std::string line;
    while (std::getline(in, line, '\x1e')) {
      if (in.eof()) break;  // no separator after it yet
      std::vector<std::string> args;
      std::stringstream fields(line);
      std::string field;
      while (std::getline(fields, field, '\0')) args.push_back(field);
      result.push_back(args);
    }
    return result;
  }
  // The speaking run is not waited for: wait for its record (a hang guard
  // only; a loaded machine may take long to start a shell script).
  Calls wait_for_calls(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Calls got = calls();
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = calls();
    }
    return got;
  }

 private:
  fs::path m_dir, m_log;
  std::string m_saved;
};

}  // namespace

TEST(Speech, SpeakSendsStopThenSpeaksWithTheArguments) {
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    std::optional<float> rate;
    std::vector<std::string> expected;
  };
  std::string long_persian;
  for (int i = 0; i < 401; ++i) long_persian += "\u0628";
  const Case cases[] = {
      {"hello", std::nullopt, std::nullopt, {"-r", "0", "--", "hello"}},
      {"  padded \n", std::string("fa-IR"), 0.5f, {"-r", "-50", "-l", "fa", "--", "  padded \n"}},
      {"-5 degrees", std::string("en_US"), 1.065f, {"-r", "7", "-l", "en", "--", "-5 degrees"}},
      {"x", std::string("-IR"), 10.0f, {"-r", "100", "-l", "", "--", "x"}},
      {std::string(401, 'a'), std::nullopt, 0.985f, {"-r", "-1", "--", std::string(400, 'a')}},
      {long_persian, std::nullopt, std::nullopt, {"-r", "0", "--", long_persian.substr(0, 800)}},
  };
  for (const auto& c : cases) {
    FakePath path;
    path.add_recording_spd_say();
    path.use(true);
    auto spoken = tts_speak(c.text, c.lang, c.rate);
    ASSERT_TRUE(spoken) << spoken.error();
    Calls calls = path.wait_for_calls(2);
    ASSERT_EQ(calls.size(), 2u) << c.text;
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-C"}));
    EXPECT_EQ(calls[1], c.expected);
  }
}

TEST(Speech, BlankTextRunsNothing) {
  for (std::string text : {std::string(" \n\t "), std::string(400, ' ') + "words"}) {
    FakePath path;
    path.add_recording_spd_say();
    path.use(true);
    EXPECT_TRUE(tts_speak(text, std::nullopt, std::nullopt));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(path.calls().empty());
  }
}

TEST(Speech, StopWaitsForTheStopRequest) {
  FakePath path;
  path.add_recording_spd_say();
  path.use(true);
  tts_stop();
  // Waited for: the record is there at once.
  EXPECT_EQ(path.calls(), (Calls{{"-C"}}));
}

TEST(Speech, WithoutSpdSayOrWhich) {
  for (bool with_system : {true, false}) {
    FakePath path;
    path.use(with_system);  // false: not even `which` can be found
    EXPECT_EQ(tts_speak("hello", std::nullopt, std::nullopt).error(), "no tts backend");
    EXPECT_EQ(tts_speak("   ", std::nullopt, std::nullopt).error(), "no tts backend");
    tts_stop();
    EXPECT_FALSE(find_speech_program());
  }
}

TEST(Speech, FailingWhichMeansNoBackend) {
  FakePath path;
  path.add_recording_spd_say();
  path.write_program("which", "#!/bin/sh\nexit 1\n");
  path.use(true);
  EXPECT_FALSE(find_speech_program());
  EXPECT_EQ(tts_speak("hello", std::nullopt, std::nullopt).error(), "no tts backend");
}

TEST(Speech, SpeakingProgramThatCannotStartGivesItsError) {
  FakePath path;
  // Found by which, but not a program the system can run.
  path.write_program("spd-say", "not a script");
  path.use(true);
  auto spoken = tts_speak("hello", std::nullopt, std::nullopt);
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "Exec format error (os error 8)");
}

TEST(Speech, AvailabilityIsProbedOncePerProcess) {
  FakePath path;
  path.use(true);
  EXPECT_FALSE(tts_available());
  path.add_recording_spd_say();
  EXPECT_FALSE(tts_available());
  // Speaking looks again and already works.
  EXPECT_TRUE(tts_speak("now", std::nullopt, std::nullopt));
  EXPECT_EQ(path.wait_for_calls(2).size(), 2u);
}

// The real program, where the system has it: the stop request ends and the
// speaking run starts.
TEST(Speech, RealSpdSay) {
  if (!fs::exists("/usr/bin/spd-say"))
    GTEST_SKIP() << "speech-dispatcher is not installed (no /usr/bin/spd-say)";
  FakePath path;
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_TRUE(find_speech_program());
  auto spoken = tts_speak("test", std::string("en"), 1.0f);
  EXPECT_TRUE(spoken) << (spoken ? "" : spoken.error());
  tts_stop();
}
