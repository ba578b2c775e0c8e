/*
 * Checks which addresses further windows may open, which page counts as the shell's own, and how a
 * window request becomes settings. An address first passes the panel host check, which yields a
 * parsed address or an error worded for the calling command; the settings are then built from that
 * parsed address and the request.
 */
#include <gtest/gtest.h>

#include <tavro/config/settings.hpp>
#include <tavro/resources/resources.hpp>
#include <tavro/shell/window/further_windows.hpp>
#include <tavro/shell/window/gate.hpp>

using namespace tavro::shell;

TEST(AddressCheck, PanelHostOnly) {
  struct Case {
    std::string address;
    std::string href;  // empty: refused
    std::string window_error;
    std::string app_window_error;
  };
  // The same refusal is worded differently for each caller: one set of texts carries the command's
  // name, the other does not.
  const std::string foreign_w = "tavro_open_window: foreign host refused";
  const std::string foreign_a = "foreign host refused";
  const std::string bad_w = "tavro_open_window: bad address";
  const std::string bad_a = "bad address";
  // The scheme must be https and the host must match exactly, so a subdomain, a sibling host and
  // even a trailing dot are refused. Port, user info, path and query are left free. Accepted
  // addresses come back normalised: spaces around them go, a space inside becomes %20, and the
  // host is lower-cased.
  const Case cases[] = {
      {"https://app.tavro.test/app/x", "https://app.tavro.test/app/x", "", ""},
      {"HTTPS://APP.Tavro.Test:8443/other?q=1#f", "https://app.tavro.test:8443/other?q=1#f", "", ""},
      {"https://user:pw@app.tavro.test", "https://user:pw@app.tavro.test/", "", ""},
      {"  https://app.tavro.test/a b  ", "https://app.tavro.test/a%20b", "", ""},
      {"http://app.tavro.test/app/x", "", foreign_w, foreign_a},
      {"https://sub.app.tavro.test/", "", foreign_w, foreign_a},
      {"https://other.tavro.test/", "", foreign_w, foreign_a},
      {"https://app.tavro.test./", "", foreign_w, foreign_a},
      {"https://evil.test/?https://app.tavro.test/", "", foreign_w, foreign_a},
      {"file:///etc/passwd", "", foreign_w, foreign_a},
      {"/app/x", "", bad_w, bad_a},
      {"not an address", "", bad_w, bad_a},
      {"https://", "", bad_w, bad_a},
  };
  for (const auto& c : cases) {
    auto window = check_panel_host_address(c.address, open_window_texts);
    auto app_window = check_panel_host_address(c.address, open_app_window_texts);
    if (!c.href.empty()) {
      ASSERT_TRUE(window) << c.address << ": " << window.error();
      EXPECT_EQ(window->href(), c.href);
      ASSERT_TRUE(app_window) << c.address;
    } else {
      ASSERT_FALSE(window) << c.address;
      EXPECT_EQ(window.error(), c.window_error) << c.address;
      ASSERT_FALSE(app_window) << c.address;
      EXPECT_EQ(app_window.error(), c.app_window_error) << c.address;
    }
  }
}

TEST(AddressCheck, OwnPage) {
  struct Case {
    std::string label, address;
    bool own;
  };
  // Both the label and the address must fit. The label is compared exactly, so a capital or a
  // trailing space fails, while port 444 and other paths on the panel host still count as own.
  const Case cases[] = {
      {"main", tavro::config::panel_address(), true},
      {"main", "https://app.tavro.test:444/anything?x#y", true},
      {"main", "https://app.tavro.test/api/sso/handoff?ticket=t", true},
      {"Main", tavro::config::panel_address(), false},
      {"main ", tavro::config::panel_address(), false},
      {"tavro-battle-1", tavro::config::panel_address(), false},
      {"main", "http://app.tavro.test/app/robotics", false},
      {"main", "https://sub.app.tavro.test/", false},
      {"main", "https://other.tavro.test/", false},
      {"main", "tavro://localhost/index.html", false},
      {"main", "", false},
      {"main", "garbage", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_own_page_at(c.label, c.address), c.own) << c.label << " " << c.address;
}

TEST(FurtherWindow, Settings) {
  auto address = check_panel_host_address("https://app.tavro.test/app/game", open_window_texts);
  ASSERT_TRUE(address);
  // The size of 100 by 100 is raised to the minimum of 480 by 360, and the label loses its space
  // and exclamation mark. No title is given, so the default one is expected.
  FurtherWindowRequest request{"https://app.tavro.test/app/game", 100, 100, "my game!", std::nullopt};
  auto settings = further_window_settings(*address, request);
  EXPECT_EQ(settings.label, "mygame");
  EXPECT_EQ(settings.url.value, "https://app.tavro.test/app/game");
  EXPECT_EQ(settings.title, "\u062A\u0627\u0648\u0631\u0648");
  EXPECT_EQ(settings.inner_size.width, 480);
  EXPECT_EQ(settings.inner_size.height, 360);
  EXPECT_FALSE(settings.min_inner_size);
  EXPECT_FALSE(settings.maximized);
  EXPECT_FALSE(settings.center);
  EXPECT_TRUE(settings.focused && settings.visible && settings.decorations && settings.resizable);
  ASSERT_EQ(settings.init_scripts.size(), 1u);
  const std::string head = "window.__TV_PANEL_URL=\"" + tavro::config::panel_address() + "\";\n";
  // The panel address and then the bridge: no boot language.
  EXPECT_EQ(settings.init_scripts[0], head + tavro::resources::bridge_script("tavro.test"));

  // An empty title is kept as given, unlike a missing one. The width of 10000 is cut to 7680, and
  // the missing height becomes 800.
  request = {"https://app.tavro.test/", 10000, std::nullopt, std::nullopt, std::string("")};
  settings = further_window_settings(*address, request);
  EXPECT_EQ(settings.title, "");
  EXPECT_EQ(settings.label, "tavro-game");
  EXPECT_EQ(settings.inner_size.width, 7680);
  EXPECT_EQ(settings.inner_size.height, 800);
}
