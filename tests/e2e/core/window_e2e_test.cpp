// The main window as the window manager sees it: maximized, its restore size,
// its minimum and its title.
#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {

TEST_F(CoreE2E, MainWindowMaximizedThenRestoreSizeNeverBelowMinimum) {
  platform().serve_page("/app/robotics", page("shown", "{w: innerWidth, h: innerHeight}"));
  start_shell({});
  auto windows = windows_when([](const auto& w) { return w.size() == 1 && w[0].maximized; });
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].maximized);
  EXPECT_EQ(windows[0].title, kEnglishTitle);
  // Waits until the page has loaded and reported before the window is resized.
  report("shown");

  request_unmaximize(windows[0].id);
  windows =
      windows_when([](const auto& w) { return w.size() == 1 && !w[0].maximized && w[0].width == 1280; });
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(windows[0].maximized);
  EXPECT_EQ(windows[0].width, 1280);
  EXPECT_EQ(windows[0].height, 800);

  request_size(windows[0].id, 100, 100);
  // Waits for any width other than 1280, not for a particular one, since the size finally granted
  // is up to the window manager. The bounds below are the only demand on it.
  windows = windows_when([](const auto& w) { return w.size() == 1 && w[0].width != 1280; }, 3s);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_GE(windows[0].width, 480);
  EXPECT_GE(windows[0].height, 360);
}

TEST_F(CoreE2E, TitleFollowsTheInterfaceLanguage) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string title;
  };
  // LANGUAGE outranks LANG: with en_US.UTF-8 and LANGUAGE=fa the title is Persian. Arabic and the
  // C locale have no title of their own here and get the English one.
  const Case cases[] = {
      {{{"LANG", "fa_IR.UTF-8"}}, kPersianTitle},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa"}}, kPersianTitle},
      {{{"LANG", "ar_SA.UTF-8"}}, kEnglishTitle},
      {{{"LANG", "C"}}, kEnglishTitle},
  };
  for (const auto& c : cases) {
    start_shell({}, c.env);
    auto windows = windows_when([](const auto& w) { return w.size() == 1 && !w[0].title.empty(); });
    ASSERT_EQ(windows.size(), 1u);
    // The map is sorted by name and LANG comes before LANGUAGE, so a failure is labelled with the
    // value of LANG.
    EXPECT_EQ(windows[0].title, c.title) << c.env.begin()->second;
  }
}

}  // namespace
}  // namespace tavro::e2e::core
