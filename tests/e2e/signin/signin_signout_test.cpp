// A sign-out reaching every running shell: the watcher and its limits.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "signin_e2e.hpp"

namespace tavro::e2e::signin {
namespace {

// Threads of `pid` that carry the process's own name: the unnamed ones.
std::size_t unnamed_threads(pid_t pid) {
  auto comm = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string name;
    std::getline(in, name);
    return name;
  };
  const auto base = std::filesystem::path("/proc") / std::to_string(pid);
  const auto own = comm(base / "comm");
  std::size_t n = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(base / "task", error))
    if (comm(task.path() / "comm") == own) ++n;
  return n;
}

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
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 1u) << shell.err();
    EXPECT_EQ(platform().reports(who + "-2").size(), 1u);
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
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 0u) << shell.err();
  EXPECT_EQ(platform().reports("panel").size(), 1u);
}

TEST_F(SigninSignout, OffSwitchMeansNoWatcher) {
  plan("a", "a-1", {{{"login", "user_1"}}});
  plan("a", "a-2");
  auto& shell = panel_shell("a", {{"TAVRO_SHARED_SIGNIN", " 0\n"}});
  EXPECT_TRUE(report("a-1")["signed_in_at_end"]);
  EXPECT_TRUE(shell.wait_output("[tavro-signin] start: off", 5s));
  raise_marker();
  std::this_thread::sleep_for(4000ms);
  EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 0u) << shell.err();
  EXPECT_TRUE(platform().reports("a-2").empty());
}

TEST_F(SigninSignout, WatcherEndsWhenTheMainWindowCloses) {
  plan("a", "a-1",
       {{{"cmd", "tavro_open_window"}, {"args", {{"url", panel_for("x")}, {"label", "tavro-battle-x"}}}},
        wait_for_go_ahead("close"),
        {{"cmd", "tavro_window_ctl"}, {"args", {{"op", "close"}}}}});
  plan("x", "x");
  auto& shell = panel_shell("a");
  report("x");
  const auto before = unnamed_threads(shell.pid());
  std::this_thread::sleep_for(1600ms);  // a tick with the main window still there changes nothing
  ASSERT_EQ(unnamed_threads(shell.pid()), before);
  // Closed by its own page while the further window stays; the next tick ends the watcher.
  go_ahead("close");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (unnamed_threads(shell.pid()) >= before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_LT(unnamed_threads(shell.pid()), before);
  EXPECT_TRUE(shell.running());
}

}  // namespace
}  // namespace tavro::e2e::signin
