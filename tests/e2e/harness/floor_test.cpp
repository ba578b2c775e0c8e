// The benchmark's floor program against what makes its ratios fair: its
// handler reads the argument as UTF-8 text, and its page gets the same room as
// the shell's main window.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tavro/e2e/fixture.hpp"

namespace tavro::e2e {
namespace {

class FloorTest : public E2eTest {
 protected:
  std::unique_ptr<Child> start_floor(const std::string& path) {
    auto floor = Child::start(binary_dir() / "tools/bench/floor/tavro-bench-floor",
                              ChildOptions{.args = {"--ca", ca_file().string(), platform().url(path)}});
    if (!floor) {
      ADD_FAILURE() << floor.error();
      return nullptr;
    }
    return std::move(*floor);
  }
};

TEST_F(FloorTest, TheHandlerAnswersTheUtf8BytesItRead) {
  // Strings of an object count as their text, anything else as its JSON.
  platform().serve_page("/floor-args", R"(<!doctype html><meta charset="utf-8"><script>
addEventListener('load', async () => {
  const cases = [{}, 'xyz', {a: '\u00e9', b: '\u20ac'}, {n: 5}, [1, 2], {o: {k: 'v'}}, {big: 'y'.repeat(1 << 20)}];
  const answers = [];
  for (const c of cases) answers.push(await window.webkit.messageHandlers.floor.postMessage(c));
  fetch('/__report?key=floor-args', {method: 'POST', body: JSON.stringify(answers)});
});
</script>)");
  auto floor = start_floor("/floor-args");
  ASSERT_TRUE(floor);
  auto report = platform().wait_report("floor-args", 60s);
  ASSERT_TRUE(report) << floor->err();
  EXPECT_EQ(*report, nlohmann::json::parse("[0, 3, 5, 1, 5, 9, 1048576]")) << floor->err();
}

// The viewport as the page sees it, reported at load and after every resize.
constexpr const char* kViewportPage = R"(<!doctype html><meta charset="utf-8"><script>
const key = window.__TAVRO__ ? 'viewport-shell' : 'viewport-floor';
const send = () => fetch('/__report?key=' + key, {method: 'POST', body: JSON.stringify([innerWidth, innerHeight])});
addEventListener('load', send);
addEventListener('resize', send);
</script>)";

TEST_F(FloorTest, ThePageHasTheRoomOfTheShellsMainWindow) {
  platform().serve_page("/app/robotics", kViewportPage);
  // Both at once, so that both windows see the same screen and work area.
  auto shell = start_testbed(ChildOptions{.env_set = {{"TAVRO_SHARED_SIGNIN", "0"}}});
  ASSERT_TRUE(shell);
  auto floor = start_floor("/app/robotics");
  ASSERT_TRUE(floor);
  auto latest = [&](const std::string& key) {
    auto reports = platform().reports(key);
    return reports.empty() ? nlohmann::json() : reports.back().body;
  };
  // The window manager may maximize a window after its page has loaded: the
  // last report of each counts (the loop is a hang guard of 30 s).
  nlohmann::json shell_view, floor_view;
  for (int i = 0; i < 300; ++i) {
    shell_view = latest("viewport-shell");
    floor_view = latest("viewport-floor");
    if (!shell_view.is_null() && shell_view == floor_view) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(shell_view.is_null()) << shell->err();
  EXPECT_EQ(floor_view, shell_view) << floor->err();
  // The shell's main window is maximized, larger than its 1280 x 800 restore size.
  EXPECT_GT(shell_view[0].get<int>(), 1280);
  EXPECT_GT(shell_view[1].get<int>(), 800);
}

}  // namespace
}  // namespace tavro::e2e
