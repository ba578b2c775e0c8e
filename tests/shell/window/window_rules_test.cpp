/*
 * Covers the rules that turn a caller's optional size and label into values a window can use.
 */
#include <gtest/gtest.h>

#include <tavro/shell/window/further_windows.hpp>
#include <tavro/shell/window/control.hpp>

using namespace tavro::shell;

TEST(WindowRules, ControlSize) {
  struct Case {
    std::optional<double> width, height;
    double w, h;
  };
  // Missing sides take 1280 and 800 independently; given ones are held within 320 to 7680 and 240
  // to 4320, so -5 becomes 320.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1280, 800}, {100, 100, 320, 240},           {10000, 10000, 7680, 4320},
      {1024.5, std::nullopt, 1024.5, 800},     {std::nullopt, 600, 1280, 600}, {-5, 0, 320, 240},
  };
  for (const auto& c : cases) {
    auto size = control_size(c.width, c.height);
    EXPECT_EQ(size.width, c.w);
    EXPECT_EQ(size.height, c.h);
  }
}

TEST(WindowRules, FurtherWindowLabel) {
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  };
  // Characters outside the permitted set are dropped, and at most 48 remain. A label left with
  // nothing falls back to the default.
  const Case cases[] = {
      {std::nullopt, "tavro-game"},
      {"my game!", "mygame"},
      {"\u0628\u0627\u0632\u06CC", "tavro-game"},
      {"", "tavro-game"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {std::string(48, 'b') + "!!" + "cc", std::string(48, 'b')},
      {"tavro-battle-1_X", "tavro-battle-1_X"},
      {"main", "main"},
      {"a\u00E9b/c.d", "abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(further_window_label(c.label), c.expected);
}
