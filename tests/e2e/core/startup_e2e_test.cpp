// Start-up on the real testbed binary: the start address, the environment
// defaults, the boot language and the page globals as the page sees them.
#include <filesystem>
#include <tavro/url/url.hpp>

#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {

// A JavaScript expression that the test pages evaluate and report. The typeof turns a missing
// desktop global into the text "undefined", which a test can compare.
const std::string kGlobals =
    "{u: window.__TV_PANEL_URL, l: window.__TV_BOOT_LANG, d: typeof window.__TAVRO_DESKTOP__, href: "
    "location.href}";

TEST_F(CoreE2E, StartAddressSeenByThePage) {
  struct Case {
    std::vector<std::string> args;
    std::string start;  // what the page sees as __TV_PANEL_URL
  };
  // An address counts only as the first argument, with https and the platform's own host. Plain
  // http, a sibling host, a trailing dot after the host or a flag before the address all fall back
  // to the panel address.
  const Case cases[] = {
      {{}, kPanel},
      {{"https://app.tavro.test/e2e/other?x=1#f"}, "https://app.tavro.test/e2e/other?x=1#f"},
      {{"https://APP.Tavro.TEST/e2e/other?Q=Caps"}, "https://APP.Tavro.TEST/e2e/other?Q=Caps"},
      {{"http://app.tavro.test/e2e/other"}, kPanel},
      {{"https://other.tavro.test/e2e/other"}, kPanel},
      {{"https://app.tavro.test./e2e/other"}, kPanel},
      {{"--verbose", "https://app.tavro.test/e2e/other"}, kPanel},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new key for each case keeps a report from an earlier shell from being taken for this one.
    // Both paths are served under it, so whichever page opens answers.
    const std::string key = "start-" + std::to_string(++n);
    platform().serve_page("/app/robotics", page(key, kGlobals));
    platform().serve_page("/e2e/other", page(key, kGlobals));
    start_shell(c.args);
    auto seen = report(key);
    EXPECT_EQ(seen["u"], c.start) << key;
    EXPECT_EQ(seen["l"], "") << key;  // the stand-in reg prints nothing
    EXPECT_EQ(seen["href"], url::Url::parse(c.start)->href()) << key;
  }
}

TEST_F(CoreE2E, EnvironmentDefaultsReachChildProcesses) {
  struct Case {
    std::optional<std::string> dmabuf, compositing;
    std::string dmabuf_after, compositing_after;
  };
  // A default of "1" fills in only for a variable that is absent. One set to the empty string
  // counts as set and stays empty.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "1", "1"},
      {"", std::nullopt, "", "1"},
      {"0", "", "0", ""},
      {std::nullopt, "0", "1", "0"},
  };
  const char* dmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
  const char* compositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
  for (const auto& c : cases) {
    // Removes what the previous case recorded, so the values read below belong to this start.
    std::filesystem::remove(scratch() / "reg-env");
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    // A variable without a value is listed for removal, because the environment running the tests
    // may hold it already. The cast to void gives both branches of the conditional the same type.
    c.dmabuf ? (void)env.emplace(dmabuf, *c.dmabuf) : unset.push_back(dmabuf);
    c.compositing ? (void)env.emplace(compositing, *c.compositing) : unset.push_back(compositing);
    start_shell({}, env, unset);
    auto seen = reg_environment();
    ASSERT_TRUE(seen.contains(dmabuf) && seen.contains(compositing)) << "reg did not run";
    EXPECT_EQ(seen[dmabuf], c.dmabuf_after);
    EXPECT_EQ(seen[compositing], c.compositing_after);
  }
}

TEST_F(CoreE2E, BootLanguageFromRegReachesThePage) {
  set_reg_output(
      "\r\nHKEY_CURRENT_USER\\Software\\tavro\\Tavro-robotics\r\n"
      "    Installer Language    REG_SZ    1065\r\n\r\n");
  platform().serve_page("/app/robotics", page("boot", kGlobals));
  start_shell({});
  auto seen = report("boot");
  EXPECT_EQ(seen["l"], "fa");
  // Comparing the whole list also fails a second query, not just a wrong one.
  EXPECT_EQ(reg_calls(),
            std::vector<std::string>{"query|HKCU\\Software\\tavro\\Tavro-robotics|/v|Installer Language|"});
}

// The globals, exactly as the shell was given them, in every top-frame
// document and in no frame.
TEST_F(CoreE2E, PageGlobalsAreExactAndOnlyInTheTopFrame) {
  // Quotes, backslashes, control characters, a combining accent and a no-break space would each
  // show up a script that escapes badly or normalizes the text.
  const std::string start =
      "https://app.tavro.test/e2e/top?q=\"quoted\"&b=\\back\\slash&c=\x01\x1f&m=e\u0301&nb=\u00A0&s='";
  set_reg_output("1033");
  const std::string frame_js =
      "{u: typeof window.__TV_PANEL_URL, l: typeof window.__TV_BOOT_LANG, d: typeof "
      "window.__TAVRO_DESKTOP__}";
  // The half second before leaving gives the frame time to load and report.
  platform().serve_page("/e2e/top", page("top", kGlobals + "", "<iframe src=\"/e2e/frame\"></iframe>") +
                                        "<script>addEventListener('load', () => setTimeout(() => "
                                        "location.assign('/e2e/next'), 500));</script>");
  platform().serve_page("/e2e/frame", page("frame", frame_js));
  platform().serve_page("/e2e/next", page("next", kGlobals));
  start_shell({start});

  auto top = report("top");
  EXPECT_EQ(top["u"], start);
  EXPECT_EQ(top["l"], "en");
  EXPECT_NE(top["d"], "undefined");
  auto frame = report("frame");
  EXPECT_EQ(frame, (Json{{"u", "undefined"}, {"l", "undefined"}, {"d", "undefined"}}));
  auto next = report("next");
  // The global still names the start address, although this document is /e2e/next.
  EXPECT_EQ(next["u"], start);
  EXPECT_EQ(next["l"], "en");
}

// A start address accepted with its scheme in capitals fails the "http" test:
// the window opens the placeholder page, so the platform sees no request.
TEST_F(CoreE2E, CapitalSchemeOpensThePlaceholderPage) {
  platform().serve_page("/e2e/caps", page("caps", kGlobals));
  start_shell({"HTTPS://app.tavro.test/e2e/caps"});
  auto windows = windows_when([](const auto& w) { return !w.empty(); });
  ASSERT_EQ(windows.size(), 1u);
  // A request that must not come cannot be waited for, so the test allows it three seconds to
  // arrive.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(platform().requests_to("/e2e/caps").empty());
  EXPECT_TRUE(shell().running());
}

}  // namespace
}  // namespace tavro::e2e::core
