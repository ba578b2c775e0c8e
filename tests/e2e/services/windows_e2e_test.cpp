// Window control, further windows and a second shell process, observed
// through the window manager: real sizes, states, titles and focus.
#include <cstdlib>
#include <fstream>

#include "services_fixture.hpp"

using namespace tavro::e2e_services;

namespace {

const std::string main_title = "Robotics & Reinforcement Learning";
const std::string default_title = "\u062A\u0627\u0648\u0631\u0648";

// A page that carries out the steps the test posts for it, one at a time:
// it polls its step page and reports each answer under "answer-<n>".
std::string stepping_script() {
  return R"JS(
(async function () {
  var done = 0;
  while (true) {
    var step = null;
    try {
      var r = await fetch('/e2e/' + K + '/step-' + (done + 1) + '?t=' + Date.now(), {cache: 'no-store'});
      if (r.ok) step = await r.json();
    } catch (e) {}
    if (!step) { await sleep(100); continue; }
    done++;
    var answer = await call(step.name, step.args);
    report('answer-' + done, answer);
  }
})();
)JS";
}

class WindowsE2E : public ServicesE2E {
 protected:
  // Posts the next step for the stepping page and gives its answer.
  Json step(const std::string& name, Json args) {
    ++m_steps;
    serve(path("step-" + std::to_string(m_steps)), Json{{"name", name}, {"args", args}}.dump());
    return report("answer-" + std::to_string(m_steps));
  }
  Json window_ctl(const std::string& op, Json extra = Json::object()) {
    extra["op"] = op;
    return step("tavro_window_ctl", extra);
  }
  const WindowInfo* main_window(const std::vector<WindowInfo>& windows) {
    return titled(windows, main_title);
  }

  // Waits until the window of that title matches; fails with what was seen.
  template <typename Pred>
  WindowInfo window_when(const std::string& title, Pred pred, const char* what) {
    auto windows = windows_when([&](const auto& ws) {
      const WindowInfo* w = titled(ws, title);
      return w && pred(*w);
    });
    const WindowInfo* w = titled(windows, title);
    if (!w || !pred(*w)) ADD_FAILURE() << what << ": " << describe(windows);
    return w ? *w : WindowInfo{};
  }

  int m_steps = 0;
};

const Json null_answer = {{"ok", true}, {"value", nullptr}};

bool near(int a, int b, int slack = 2) {
  return std::abs(a - b) <= slack;
}

}  // namespace

TEST_F(WindowsE2E, ControlOfTheMainWindow) {
  add_page("main", stepping_script());
  start_shell({address("main")});
  window_when(
      main_title, [](const WindowInfo& w) { return w.mapped && w.maximized; }, "maximized at start");

  // "size" without a size: 1280 x 800, centered, out of the maximized state.
  EXPECT_EQ(window_ctl("size"), null_answer);
  auto w = window_when(
      main_title, [](const WindowInfo& w) { return !w.maximized && w.width == 1280 && w.height == 800; },
      "default size");
  EXPECT_TRUE(near(w.x + w.width / 2, screen_width() / 2, 30)) << describe({w});
  EXPECT_TRUE(near(w.y + w.height / 2, screen_height() / 2, 30)) << describe({w});

  // Only a height: the default width stays.
  EXPECT_EQ(window_ctl("size", {{"height", 600}}), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return w.width == 1280 && w.height == 600; }, "height only");

  // From fullscreen: "size" leaves fullscreen and resizes.
  EXPECT_EQ(window_ctl("fullscreen"), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return w.fullscreen; }, "fullscreen");
  EXPECT_EQ(window_ctl("size", {{"width", 1000}, {"height", 700}}), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return !w.fullscreen && w.width == 1000 && w.height == 700; },
      "out of fullscreen");

  // Maximize only switches on; "size" takes it back out.
  EXPECT_EQ(window_ctl("maximize"), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return w.maximized; }, "maximized");
  EXPECT_EQ(window_ctl("maximize"), null_answer);
  EXPECT_EQ(window_ctl("size", {{"width", 10000}, {"height", 10000}}), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return !w.maximized; }, "unmaximized by a big size");

  // Frame off and on; on again is still null.
  EXPECT_EQ(window_ctl("frameless"), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return !w.decorated; }, "frameless");
  EXPECT_EQ(window_ctl("framed"), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return w.decorated; }, "framed");
  EXPECT_EQ(window_ctl("framed"), null_answer);
}

TEST_F(WindowsE2E, FurtherWindowsAndTheirLabels) {
  add_page("main", stepping_script());
  // The further window's page tells what it sees, and that it may call nothing.
  add_page("further", R"JS(
(async function () {
  report('globals-' + (Q.get('role') || ''), {
    panel: window.__TV_PANEL_URL,
    bootLang: typeof window.__TV_BOOT_LANG,
    desktop: window.__TAVRO_DESKTOP__ === true,
    available: await call('tts_available', {})
  });
})();
)JS");
  start_shell({address("main")});
  window_when(
      main_title, [](const WindowInfo& w) { return w.mapped; }, "main window");
  auto count = [this](std::size_t n) { return windows_when([n](const auto& ws) { return ws.size() == n; }); };

  // Without a label: "tavro-game", the default title and size, focused.
  EXPECT_EQ(step("tavro_open_window", {{"url", address("further", "&role=a")}}), null_answer);
  auto first = window_when(
      default_title, [](const WindowInfo& w) { return w.mapped && w.active; }, "first window");
  EXPECT_EQ(first.width, 1280);
  EXPECT_EQ(first.height, 800);
  EXPECT_FALSE(first.maximized);
  Json globals = report("globals-a");
  EXPECT_EQ(globals["panel"], kPanelAddress);
  EXPECT_EQ(globals["bootLang"], "undefined");
  EXPECT_EQ(globals["desktop"], true);
  EXPECT_EQ(globals["available"]["error"], "Command tts_available not allowed by ACL");

  // The same label again (none given): only shown and focused, even with another url.
  EXPECT_EQ(step("tavro_window_ctl", {{"op", "front"}}), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return w.active; }, "main in front");
  EXPECT_EQ(step("tavro_open_window", {{"url", address("further", "&role=b")}, {"title", "other"}}),
            null_answer);
  window_when(
      default_title, [](const WindowInfo& w) { return w.active; }, "first window focused again");
  EXPECT_EQ(count(2).size(), 2u) << describe(windows_of(shell().pid()));

  // 'my game!' becomes 'mygame': an empty title, the smallest size.
  EXPECT_EQ(step("tavro_open_window", {{"url", address("further", "&role=c")},
                                       {"label", "my game!"},
                                       {"title", ""},
                                       {"width", 100},
                                       {"height", 100}}),
            null_answer);
  auto small = window_when(
      "", [](const WindowInfo& w) { return w.mapped; }, "untitled window");
  EXPECT_EQ(small.width, 480);
  EXPECT_EQ(small.height, 360);
  EXPECT_EQ(step("tavro_open_window", {{"url", address("further", "&role=d")}, {"label", "mygame"}}),
            null_answer);
  // Only Persian letters: nothing kept, so the default label, which exists.
  EXPECT_EQ(step("tavro_open_window",
                 {{"url", address("further", "&role=e")}, {"label", "\u0628\u0627\u0632\u06CC"}}),
            null_answer);
  EXPECT_EQ(count(3).size(), 3u) << describe(windows_of(shell().pid()));

  // 60 allowed characters keep their first 48: the second call finds the window.
  const std::string sixty(60, 'a');
  EXPECT_EQ(step("tavro_open_window",
                 {{"url", address("further", "&role=f")}, {"label", sixty}, {"title", "long"}}),
            null_answer);
  window_when(
      "long", [](const WindowInfo& w) { return w.mapped; }, "long-label window");
  EXPECT_EQ(
      step("tavro_open_window", {{"url", address("further", "&role=g")}, {"label", sixty.substr(0, 48)}}),
      null_answer);
  EXPECT_EQ(count(4).size(), 4u) << describe(windows_of(shell().pid()));

  // "main" brings the main window to the front and builds nothing.
  EXPECT_EQ(step("tavro_open_window", {{"url", address("further", "&role=h")}, {"label", "main"}}),
            null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return w.active; }, "main focused by label");

  // Another port on the panel's host is accepted.
  EXPECT_EQ(step("tavro_open_window",
                 {{"url", "https://app.tavro.test:8443/x"}, {"label", "port"}, {"title", "port"}}),
            null_answer);
  window_when(
      "port", [](const WindowInfo& w) { return w.mapped; }, "window on another port");
  EXPECT_EQ(count(5).size(), 5u) << describe(windows_of(shell().pid()));

  // The page of the first window loaded once: role b never replaced it.
  EXPECT_TRUE(reports_now("globals-b").empty());
}

TEST_F(WindowsE2E, ControlOfAFurtherWindow) {
  add_page("main", stepping_script());
  // The battle window steps on its own step pages, under its own key.
  add_page("battle", "K = K + '-battle';\n" + stepping_script());
  start_shell({address("main")});
  window_when(
      main_title, [](const WindowInfo& w) { return w.mapped; }, "main window");
  EXPECT_EQ(step("tavro_open_window",
                 {{"url", address("battle")}, {"label", "tavro-battle-7"}, {"title", "battle"}}),
            null_answer);
  window_when(
      "battle", [](const WindowInfo& w) { return w.mapped; }, "battle window");

  // Steps for the battle window go under its key.
  int battle_steps = 0;
  auto battle = [&](const std::string& op, Json extra = Json::object()) {
    extra["op"] = op;
    ++battle_steps;
    serve("/e2e/" + key() + "-battle/step-" + std::to_string(battle_steps),
          Json{{"name", "tavro_window_ctl"}, {"args", extra}}.dump());
    return report("battle-answer-" + std::to_string(battle_steps));
  };

  // Without a minimum size the clamps show: 320 x 240; fractions reach the window.
  EXPECT_EQ(battle("size", {{"width", 100}, {"height", 100}}), null_answer);
  window_when(
      "battle", [](const WindowInfo& w) { return w.width == 320 && w.height == 240; }, "smallest size");
  EXPECT_EQ(battle("size", {{"width", 1024.5}, {"height", 700}}), null_answer);
  window_when(
      "battle", [](const WindowInfo& w) { return (w.width == 1024 || w.width == 1025) && w.height == 700; },
      "fractional width");

  // "front" brings it back before the main window.
  EXPECT_EQ(window_ctl("front"), null_answer);
  window_when(
      main_title, [](const WindowInfo& w) { return w.active; }, "main in front");
  EXPECT_EQ(battle("front"), null_answer);
  window_when(
      "battle", [](const WindowInfo& w) { return w.active; }, "battle in front");

  // "close" closes only the caller (whose page is gone before any answer).
  ++battle_steps;
  serve("/e2e/" + key() + "-battle/step-" + std::to_string(battle_steps),
        Json{{"name", "tavro_window_ctl"}, {"args", {{"op", "close"}}}}.dump());
  auto windows = windows_when([](const auto& ws) { return titled(ws, "battle") == nullptr; });
  EXPECT_EQ(titled(windows, "battle"), nullptr) << describe(windows);
  EXPECT_NE(titled(windows, main_title), nullptr) << describe(windows);

  // Closed, the label opens a new window.
  EXPECT_EQ(step("tavro_open_window",
                 {{"url", address("battle")}, {"label", "tavro-battle-7"}, {"title", "battle again"}}),
            null_answer);
  window_when(
      "battle again", [](const WindowInfo& w) { return w.mapped; }, "reopened window");
}

TEST_F(WindowsE2E, SecondProcessOpensTheAddress) {
  Descendants descendants;
  add_page("main", stepping_script());
  add_page("second", "report('second', {panel: window.__TV_PANEL_URL, href: location.href});");
  start_shell({address("main")});
  // The parser writes the address back: lower-case host, escaped space.
  std::string given = "https://APP.tavro.test" + path("second") + "?k=" + key() + "&q=a b";
  std::string written = address("second", "&q=a%20b");
  EXPECT_EQ(step("tavro_open_app_window", {{"url", given}}), null_answer);
  Json second = report("second");
  EXPECT_EQ(second["panel"], written);
  EXPECT_EQ(second["href"], written);
  // The second shell is a process of its own, not a window of the first,
  // and not a child the first one keeps: it came to us as an orphan.
  auto windows = windows_of(shell().pid());
  EXPECT_EQ(windows.size(), 1u) << describe(windows);
  std::vector<pid_t> others;
  for (pid_t pid : descendants.children()) {
    if (pid != shell().pid()) others.push_back(pid);
  }
  ASSERT_EQ(others.size(), 1u);
  auto second_windows = wait_until([&] { return windows_of(others[0]); },
                                   [](const auto& ws) { return titled(ws, main_title) != nullptr; });
  EXPECT_NE(titled(second_windows, main_title), nullptr) << describe(second_windows);
  stop_shell();
}

// Calls for one label that the page makes at once all end in one window.
TEST_F(WindowsE2E, SimultaneousCallsForOneLabelOpenOneWindow) {
  add_page("further", "");
  add_page("main",
           "Promise.all([1, 2, 3, 4].map(function (n) {\n"
           "  return call('tavro_open_window', {url: '" +
               address("further") +
               "&n=' + n});\n"
               "})).then(function (answers) { report('answers', answers); });");
  start_shell({address("main")});
  EXPECT_EQ(report("answers"), Json::array({null_answer, null_answer, null_answer, null_answer}));
  auto windows = windows_when([](const auto& ws) { return ws.size() == 2 && titled(ws, default_title); });
  EXPECT_EQ(windows.size(), 2u) << describe(windows);
}
