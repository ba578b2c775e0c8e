// The command-line sign-in modes of the real binary: checked before anything
// of start-up, matched as whole entries, entry 0 included.
#include <string>

#include "signin_e2e.hpp"

namespace tavro::e2e::signin {
namespace {

class SigninCli : public SigninE2e {};

TEST_F(SigninCli, StateSwitchWinsInEitherOrder) {
  seed_shared_record();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--tavro-signout", "--tavro-signin-state"}, {"--tavro-signin-state", "--tavro-signout"}}) {
    auto cli = run_testbed(args, {{"TAVRO_SHARED_SIGNIN", "0"}});
    ASSERT_NE(cli, nullptr);
    EXPECT_EQ(cli->wait_exit(0ms), 0);
    EXPECT_EQ(cli->out(), "shared sign-in: signed in\n");  // one line through a pipe
    EXPECT_EQ(cli->err(), "");
  }
  EXPECT_TRUE(stored_text().has_value());
  EXPECT_TRUE(platform().requests_to("/api/auth/logout").empty());
}

TEST_F(SigninCli, SwitchAsEntryZeroRunsTheMode) {
  seed_shared_record();  // "signed in" shows that the mode read the test's store
  // The program started under the switch's name, with the panel address beside it.
  ChildOptions options;
  use_test_vault(options);
  auto cli = run_capture({"/bin/bash", "-c", "exec -a --tavro-signin-state \"$0\" \"$1\"",
                          testbed_binary().string(), panel_for("a")},
                         std::move(options));
  ASSERT_TRUE(cli.has_value()) << cli.error();
  EXPECT_EQ(*cli, "shared sign-in: signed in\n");
  EXPECT_TRUE(platform().requests_to("/__test/plan/a").empty());  // no window opened
}

TEST_F(SigninCli, SignoutWithoutRecordAndWhileBusy) {
  auto cli = run_testbed({panel_for("a"), "--tavro-signout"});
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->wait_exit(0ms), 0);
  EXPECT_EQ(cli->out(), "shared sign-in: signed out (no record)\n");

  seed_shared_record();
  hold_lock();
  cli = run_testbed({"--tavro-signout"});
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->wait_exit(0ms), 2);
  EXPECT_EQ(cli->out(), "");
  EXPECT_EQ(cli->err(), "shared sign-in: sign-out failed (busy)\n");
  EXPECT_TRUE(stored_text().has_value());
}

TEST_F(SigninCli, NearMissesStartTheShellNormally) {
  for (const std::string arg :
       {"--TAVRO-SIGNOUT", "--tavro-signout=1", "-tavro-signout", "--tavro-signout "}) {
    plan("default", arg);
    auto& started = shell({arg});
    // Not an address either: the built-in panel address opens.
    EXPECT_EQ(report(arg)["href"], kBuiltInPanel) << arg;
    EXPECT_TRUE(started.wait_output(own_signin_line("no-record"), 5s)) << arg;
    started.stop();
  }
}

}  // namespace
}  // namespace tavro::e2e::signin
