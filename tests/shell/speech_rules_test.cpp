/*
 * Checks the pure rules behind the speech commands, without starting a program: rate, language,
 * length limit, blankness and finally the argument list that combines rate and language.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tavro/shell/speech.hpp>

using namespace tavro::shell;

TEST(SpeechRules, RateMapping) {
  struct Case {
    std::optional<float> rate;
    int expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The values fit (rate - 1) * 100, rounded with halves away from zero and held within -90 to
  // 100: 1.125 gives 12.5, so 13. As a float, 0.985 lies slightly above its decimal value, so it
  // gives just over -1.5 and rounds to -1. No rate and NaN both give 0.
  const Case cases[] = {
      {std::nullopt, 0}, {1.0f, 0},    {0.5f, -50},  {2.0f, 100},  {10.0f, 100},
      {0.0f, -90},       {-3.0f, -90}, {0.05f, -90}, {1.125f, 13}, {0.875f, -13},
      {1.065f, 7},       {0.985f, -1}, {inf, 100},   {-inf, -90},  {std::nanf(""), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech_rate(c.rate), c.expected) << (c.rate ? std::to_string(*c.rate) : "none");
  }
}

TEST(SpeechRules, Language) {
  // Everything from the first hyphen or underscore on is dropped, so a tag that starts with one
  // leaves an empty language.
  EXPECT_EQ(speech_language("fa-IR"), "fa");
  EXPECT_EQ(speech_language("en_US"), "en");
  EXPECT_EQ(speech_language("de"), "de");
  EXPECT_EQ(speech_language(""), "");
  EXPECT_EQ(speech_language("-IR"), "");
  EXPECT_EQ(speech_language("zh_Hant-TW"), "zh");
}

TEST(SpeechRules, CutsAtCharactersNotBytes) {
  std::string persian;
  for (int i = 0; i < 401; ++i) persian += "\u0628";  // two bytes each
  // 401 letters are 802 bytes; keeping 400 leaves 800. The next check has exactly 400 and must
  // come back whole.
  EXPECT_EQ(first_characters(persian, 400).size(), 800u);
  EXPECT_EQ(first_characters(persian.substr(0, 800), 400).size(), 800u);
  std::string ascii(401, 'a');
  EXPECT_EQ(first_characters(ascii, 400), std::string(400, 'a'));
  EXPECT_EQ(first_characters("a\U0001F600b", 2), "a\U0001F600");
  EXPECT_EQ(first_characters("", 400), "");
}

TEST(SpeechRules, BlankIsUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \n\t\r "));
  EXPECT_TRUE(is_blank("\u00A0\u3000\u2028\u0085"));
  EXPECT_FALSE(is_blank(" a "));
  // Zero-width space is not White_Space.
  EXPECT_FALSE(is_blank("\u200B"));
  EXPECT_FALSE(is_blank("\xff"));
}

TEST(SpeechRules, Arguments) {
  using Args = std::vector<std::string>;
  // The "--" ends the options, so text such as "-5 degrees" is not taken for one. A missing
  // language leaves out -l, while an empty one still passes it with an empty value.
  EXPECT_EQ(speak_arguments(" hi ", std::nullopt, std::nullopt), (Args{"-r", "0", "--", " hi "}));
  EXPECT_EQ(speak_arguments("-5 degrees", std::string("fa-IR"), 0.5f),
            (Args{"-r", "-50", "-l", "fa", "--", "-5 degrees"}));
  EXPECT_EQ(speak_arguments("x", std::string(""), 2.0f), (Args{"-r", "100", "-l", "", "--", "x"}));
}
