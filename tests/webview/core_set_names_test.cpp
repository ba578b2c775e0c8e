/*
 * Guards the list that core_command_names() returns: one test counts the names per group, the
 * other holds the window group to a list of allowed forms. A command added, removed or renamed
 * across groups fails here until the expectations follow.
 */
#include <gtest/gtest.h>

#include <map>
#include <tavro/webview/core_commands.hpp>

namespace tavro::webview {
namespace {

// The granted core set covers nine groups with these many commands each.
TEST(CoreSetNames, EveryGroupHasItsCommands) {
  // The nine counts add up to the 92 checked below, so both change together.
  const std::map<std::string, std::size_t> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                                       {"menu", 22}, {"path", 8},    {"resources", 1},
                                                       {"tray", 12}, {"webview", 4}, {"window", 28}};
  std::map<std::string, std::size_t> counted;
  for (const auto& name : core_command_names()) {
    ASSERT_TRUE(name.starts_with("core.")) << name;
    // The search starts after the 5 characters of "core.": in "core.window.title" the next dot is
    // at 11, and the 6 characters between are "window".
    const auto group_end = name.find('.', 5);
    ASSERT_NE(group_end, std::string::npos) << name;
    ++counted[name.substr(5, group_end - 5)];
  }
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(core_command_names().size(), 92u);
}

// Of everything that could change a window, only the maximize toggle exists.
TEST(CoreSetNames, TheOnlyWindowChangeIsTheMaximizeToggle) {
  for (const auto& name : core_command_names()) {
    if (!name.starts_with("core.window.")) continue;
    const std::string command = name.substr(12);
    const bool query = command.starts_with("is_") || command == "toggle_maximize" || command == "list" ||
                       command == "title" || command == "theme" || command.ends_with("_size") ||
                       command.ends_with("_position") || command.ends_with("monitor") ||
                       command.ends_with("monitors") || command == "monitor_from_point" ||
                       command == "scale_factor" || command.starts_with("x11_");
    EXPECT_TRUE(query) << name;
    // Needed besides the list above, because a name such as "set_size" would pass there by its
    // "_size" ending.
    EXPECT_FALSE(command.starts_with("set_")) << name;
  }
}

}  // namespace
}  // namespace tavro::webview
