// A sign-out reaching every running shell: the watcher and its limits.
#include <string>
#include <thread>

#include "signin_e2e.hpp"

namespace tavro::e2e::signin {
namespace {

class SigninSignout : public SigninE2e {
 protected:
  // A running shell whose page came in signed in through the hand-off.
  Child& signed_in_shell(const std::string& who) {
    plan(who, who + "-1");
    auto& shell = panel_shell(who);
    EXPECT_TRUE(report(who + "-1")["signed_in_at_load"]);
    EXPECT_TRUE(shell.wait_output(kHandoffLine, 5s));
    plan(who, who + "-2");  // the load after a sign-out
    return shell;
  }

  // The watcher's answer: one line, the cookies gone, the start address again;
  // nothing more on later ticks.
  void expect_followed(Child& shell, const std::string& who) {
    auto again = report(who + "-2", 1, 20s);
    EXPECT_TRUE(shell.wait_output(kElsewhereLine, 5s)) << shell.err();
    EXPECT_FALSE(again["signed_in_at_load"]) << again.dump();
    EXPECT_EQ(again["href"], panel_for(who));
    EXPECT_TRUE(wait_watcher_checks(shell, 2)) << "the watcher did not go on checking";
    EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 1u) << shell.err();
    EXPECT_EQ(platform().reports(who + "-2").size(), 1u);
    EXPECT_EQ(platform().requests_to("/__test/plan/" + who).size(), 2u);  // no load after the followed one
  }
};

TEST_F(SigninSignout, MadeBySecondShellsPage) {
  seed_shared_record();
  auto& first = signed_in_shell("a");
  plan("b", "b-1", {{{"cmd", "tavro_signin_forget"}}});
  panel_shell("b");
  EXPECT_EQ(report("b-1")["results"], json::parse(R"([{"ok":true}])"));
  expect_followed(first, "a");
  EXPECT_FALSE(stored_text().has_value());
  EXPECT_TRUE(live_refresh_tokens().empty());  // logged out everywhere
}

TEST_F(SigninSignout, MadeByTheCommandLine) {
  seed_shared_record();
  auto& first = signed_in_shell("a");
  auto cli = run_testbed({"--tavro-signout"});
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->out(), "shared sign-in: signed out (record removed)\n");
  expect_followed(first, "a");
}

TEST_F(SigninSignout, MadeByThisShellsOwnForget) {
  seed_shared_record();
  plan("a", "a-1", {{{"cmd", "tavro_signin_forget"}}});
  plan("a", "a-2");
  auto& shell = panel_shell("a");
  EXPECT_EQ(report("a-1")["results"], json::parse(R"([{"ok":true}])"));
  expect_followed(shell, "a");
}

TEST_F(SigninSignout, ForgetHereClearsByItselfAndIsNotFollowed) {
  seed_shared_record();
  plan("a", "a-1", {{{"report_as", "before"}}, {{"cmd", "tavro_signin_forget_here"}}});
  plan("default", "panel");  // the built-in panel address, where forget-here goes
  auto& shell = panel_shell("a");
  EXPECT_TRUE(report("before")["signed_in_at_load"]);
  auto panel = report("panel", 1, 20s);
  EXPECT_EQ(panel["href"], kBuiltInPanel);
  EXPECT_FALSE(panel["signed_in_at_load"]);
  EXPECT_TRUE(shell.wait_output(kForgetHereLine, 5s));
  EXPECT_TRUE(shell.wait_output("[tavro-signin] forget: record removed", 5s));
  EXPECT_FALSE(stored_text().has_value());
  EXPECT_TRUE(wait_watcher_checks(shell, 2)) << "the watcher did not go on checking";
  EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 0u) << shell.err();
  EXPECT_EQ(platform().reports("panel").size(), 1u);
}

TEST_F(SigninSignout, OffSwitchMeansNoWatcher) {
  plan("a", "a-1", {{{"login", "user_1"}}});
  auto& shell = panel_shell("a", {{"TAVRO_SHARED_SIGNIN", " 0\n"}});
  EXPECT_TRUE(report("a-1")["signed_in_at_end"]);
  EXPECT_TRUE(shell.wait_output("[tavro-signin] start: off", 5s));
  // The main window's page ran, so start-up is over: nothing watches the marker.
  EXPECT_FALSE(watcher_task(shell.pid()).has_value());
  EXPECT_TRUE(shell.running());
}

TEST_F(SigninSignout, WatcherEndsWhenTheMainWindowCloses) {
  plan("a", "a-1",
       {{{"cmd", "tavro_open_window"}, {"args", {{"url", panel_for("x")}, {"label", "tavro-battle-x"}}}},
        wait_for_go_ahead("close"),
        {{"cmd", "tavro_window_ctl"}, {"args", {{"op", "close"}}}}});
  plan("x", "x");
  raise_marker();  // a sign-out before the start, so that the watcher's checks can be counted
  auto& shell = panel_shell("a");
  report("x");
  // A check with the main window still there leaves the watcher running.
  ASSERT_TRUE(wait_watcher_checks(shell, 1)) << "no watcher, or it ended with the main window open";
  // Closed by its own page while the further window stays; the next tick ends the watcher.
  go_ahead("close");
  const auto deadline = std::chrono::steady_clock::now() + 20s;  // a hang guard
  while (watcher_task(shell.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(watcher_task(shell.pid()).has_value());
  EXPECT_TRUE(shell.running());
}

}  // namespace
}  // namespace tavro::e2e::signin
