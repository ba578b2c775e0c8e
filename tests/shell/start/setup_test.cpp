/*
 * Covers what is prepared before the main window opens: the script injected into its pages, the
 * address it loads, its settings and two WebKit environment variables. The script is checked
 * twice, once as exact text and once by running it and reading the globals back. Most tests are
 * tables of inputs and results; the environment test really changes the process environment, so
 * each of its rows sets up both variables before making the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tavro/shell/start/setup.hpp>
#include <tavro/shell/start/startup.hpp>

#include "tests/shell/jsc_eval.hpp"

namespace tavro::shell {
namespace {

using testing_support::evaluate_script;
const std::string kPanel = "https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26";

TEST(InitScript, PiecesInOrder) {
  struct Case {
    std::string start;
    std::string language;
    std::string bridge;
    std::string script;
  };
  const Case cases[] = {
      {kPanel, "", "",
       "window.__TV_PANEL_URL=\"https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26\";\n"
       "window.__TV_BOOT_LANG=\"\";\n"},
      {kPanel, "fa", "/*bridge*/",
       "window.__TV_PANEL_URL=\"" + kPanel + "\";\nwindow.__TV_BOOT_LANG=\"fa\";\n/*bridge*/"},
      {"https://app.tavro.test/a\"b\\c", "en", "",
       "window.__TV_PANEL_URL=\"https://app.tavro.test/a\\\"b\\\\c\";\nwindow.__TV_BOOT_LANG=\"en\";\n"},
      {"https://app.tavro.test/\t\r\n\u00A0e\u0301", "ar", "",
       "window.__TV_PANEL_URL=\"https://app.tavro.test/\\t\\r\\n\\u{a0}e\\u{301}\";\n"
       "window.__TV_BOOT_LANG=\"ar\";\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(main_init_script(c.start, c.language, c.bridge), c.script);
}

TEST(InitScript, PageReadsBackTheExactGlobals) {
  // The last address is built with an explicit length because it contains a NUL, where a plain C
  // string would end. The 34 bytes also take in the literal's closing NUL, so the address has one
  // inside and one at the end, and both must survive.
  const std::string starts[] = {kPanel, "https://app.tavro.test/a\"b\\c'd",
                                "https://app.tavro.test/</script>\n",
                                std::string("https://app.tavro.test/\0x\u2028\u00A0e\u0301", 34)};
  for (const auto& start : starts) {
    // The script assigns to properties of `window`, so an object of that name is declared first.
    // The last expression is the value that comes back.
    auto script = "var window={};\n" + main_init_script(start, "fa", "") +
                  "window.__TV_PANEL_URL+'|'+window.__TV_BOOT_LANG";
    EXPECT_EQ(evaluate_script(script), start + "|fa");
  }
}

TEST(MainWindow, AddressTable) {
  struct Case {
    std::string address;
    webview::WindowUrl::Kind kind;
    std::string value;
  };
  const Case cases[] = {
      {kPanel, webview::WindowUrl::Kind::External, kPanel},
      {"https://app.tavro.test", webview::WindowUrl::Kind::External, "https://app.tavro.test/"},
      {"http://app.tavro.test/x", webview::WindowUrl::Kind::External, "http://app.tavro.test/x"},
      {"HTTPS://APP.TAVRO.TEST/X", webview::WindowUrl::Kind::App, "index.html"},
      {"Https://app.tavro.test/", webview::WindowUrl::Kind::App, "index.html"},
      {"htt", webview::WindowUrl::Kind::App, "index.html"},
      {"", webview::WindowUrl::Kind::App, "index.html"},
  };
  for (const auto& c : cases) {
    auto url = main_window_url(c.address);
    EXPECT_EQ(url.kind, c.kind) << c.address;
    EXPECT_EQ(url.value, c.value) << c.address;
  }
}

// An address that passes the scheme check but fails to parse, here because of the space in the
// host, ends the process instead of falling back to index.html.
TEST(MainWindowDeathTest, HttpAddressThatDoesNotParseIsFatal) {
  // The threadsafe style starts the test program afresh for the child instead of only forking,
  // which matters when other threads may already be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(main_window_url("https://exa mple.test/"), "invalid start address: ");
}

TEST(MainWindow, Settings) {
  auto settings = main_window_settings(webview::WindowUrl::external(kPanel), "T", "S");
  EXPECT_EQ(settings.label, "main");
  EXPECT_EQ(settings.url.value, kPanel);
  EXPECT_EQ(settings.title, "T");
  EXPECT_EQ(settings.inner_size.width, 1280);
  EXPECT_EQ(settings.inner_size.height, 800);
  // Must stop the test when empty, since the next lines dereference it.
  ASSERT_TRUE(settings.min_inner_size);
  EXPECT_EQ(settings.min_inner_size->width, 480);
  EXPECT_EQ(settings.min_inner_size->height, 360);
  EXPECT_TRUE(settings.maximized);
  EXPECT_TRUE(settings.visible);
  EXPECT_FALSE(settings.drag_drop_handler);
  EXPECT_EQ(settings.init_scripts, std::vector<std::string>{"S"});
  // Everything else keeps the layer's defaults.
  webview::WindowSettings defaults;
  EXPECT_EQ(settings.focused, defaults.focused);
  EXPECT_EQ(settings.decorations, defaults.decorations);
  EXPECT_EQ(settings.resizable, defaults.resizable);
  EXPECT_EQ(settings.center, defaults.center);
}

TEST(EnvDefaults, OnlyAbsentVariablesBecomeOne) {
  struct Case {
    std::optional<std::string> dmabuf, compositing;
    std::string dmabuf_after, compositing_after;
  };
  // Presence decides, not content: a variable that is set but empty, or set to "0", keeps its
  // value, and the two variables are treated independently.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "1", "1"}, {"", std::nullopt, "", "1"}, {"0", "", "0", ""},
      {std::nullopt, "0", "1", "0"},          {"yes", "1", "yes", "1"},
  };
  const char* names[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"};
  for (const auto& c : cases) {
    const std::optional<std::string>* before[] = {&c.dmabuf, &c.compositing};
    // Tests whether the optional holds a value, so an empty string is still set as an empty
    // variable. Absent ones are removed explicitly, because the previous row left its values
    // behind.
    for (int i = 0; i < 2; ++i)
      *before[i] ? (void)setenv(names[i], (*before[i])->c_str(), 1) : (void)unsetenv(names[i]);
    apply_env_defaults();
    EXPECT_STREQ(std::getenv(names[0]), c.dmabuf_after.c_str());
    EXPECT_STREQ(std::getenv(names[1]), c.compositing_after.c_str());
  }
}

}  // namespace
}  // namespace tavro::shell
