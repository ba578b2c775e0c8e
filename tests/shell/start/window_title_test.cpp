/*
 * Checks how the window title is chosen between English and Persian. A locale name becomes a
 * Windows language id, and the id's primary language selects the title; window_title() does this
 * for the locale found in the environment. The tests take these steps one at a time and then
 * together, using a fixture that clears the locale variables beforehand and restores them
 * afterwards.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tavro/shell/start/window_title.hpp>

namespace tavro::shell {
namespace {

TEST(WindowTitle, TitlesAreTheExactTexts) {
  EXPECT_EQ(kEnglishTitle.size(), 33u);
  EXPECT_EQ(kPersianTitle.size(), 47u);
  // The byte and character counts differ because Persian letters take two bytes each in UTF-8.
  EXPECT_EQ(g_utf8_strlen(kPersianTitle.data(), static_cast<gssize>(kPersianTitle.size())), 25);
}

TEST(WindowTitle, PersianOnlyForPrimaryLanguage0x29) {
  struct Case {
    std::uint16_t id;
    std::string_view title;
  };
  // The primary language is the low ten bits of the id: 0x7C29 & 0x3FF is 0x29, so it counts as
  // Persian whatever the sublanguage. 0x048C leaves 0x8C and stays English.
  for (auto [id, title] :
       {Case{0x0429, kPersianTitle}, Case{0x7C29, kPersianTitle}, Case{0x0029, kPersianTitle},
        Case{0x0409, kEnglishTitle}, Case{0x0401, kEnglishTitle}, Case{0x048C, kEnglishTitle}})
    EXPECT_EQ(title_for_language(id), title) << std::hex << id;
}

TEST(WindowTitle, LocaleNamesMapToLanguageIds) {
  struct Case {
    const char* locale;
    std::uint16_t id;
  };
  // Letter case, territory, codeset and modifier make no difference for Persian, but the language
  // part must match as a whole, so "fao" is not taken for "fa". Names without a known language,
  // including the empty one, give 0x0409.
  for (auto [locale, id] :
       {Case{"fa_IR.UTF-8", 0x0429}, Case{"fa", 0x0429}, Case{"FA_ir", 0x0429}, Case{"fa_IR@latin", 0x0429},
        Case{"en_US.UTF-8", 0x0409}, Case{"ar_SA", 0x0401}, Case{"de_DE", 0x0407}, Case{"C", 0x0409},
        Case{"POSIX", 0x0409}, Case{"", 0x0409}, Case{"fao", 0x0409}})
    EXPECT_EQ(language_id_for_locale(locale), id) << locale;
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment : public testing::Test {
 protected:
  // Listed from strongest to weakest; the precedence test fills its values by index in this same
  // order.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copies the value, since the pointer from getenv may not outlive the change to the
      // variable. nullopt records that it was absent, which is different from empty when it is
      // restored.
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved)
      value ? (void)setenv(name, value->c_str(), 1) : (void)unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(LocaleEnvironment, FollowsTheUsualPrecedence) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string_view title;
  };
  // LANGUAGE is a colon-separated list whose first entry counts: "en:fa" gives English even with a
  // Persian LANG. With nothing set the title is English.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "fa_IR.UTF-8", kPersianTitle},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", kEnglishTitle},
      {"fa:en", nullptr, nullptr, "en_US.UTF-8", kPersianTitle},
      {"en:fa", nullptr, nullptr, "fa_IR.UTF-8", kEnglishTitle},
      {nullptr, "en_US.UTF-8", nullptr, "fa_IR.UTF-8", kEnglishTitle},
      {nullptr, nullptr, "fa_IR.UTF-8", "en_US.UTF-8", kPersianTitle},
      {nullptr, nullptr, nullptr, nullptr, kEnglishTitle},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    // Null entries are removed, not skipped, so a row never inherits a variable from the one
    // before. The rows share one process, so window_title() has to follow the environment on every
    // call.
    for (int i = 0; i < 4; ++i) values[i] ? (void)setenv(kNames[i], values[i], 1) : (void)unsetenv(kNames[i]);
    EXPECT_EQ(window_title(), c.title)
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace tavro::shell
