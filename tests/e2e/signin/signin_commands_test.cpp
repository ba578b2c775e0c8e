// The sign-in page commands as a page calls them: the own-page check before
// the switch, the off switch, and the answers of the vault work.
#include <string>
#include <thread>

#include "signin_e2e.hpp"

namespace tavro::e2e::signin {
namespace {

// Runs the sign-in commands from test pages in real shells and compares their answers with the
// expected JSON. A test queues a plan for each page load it expects, starts a shell whose page
// takes the plan, then reads the page's report by its key. Plans are queued before the shell
// starts, because the page can ask for one as soon as it loads. Beyond the answers, tests look at
// the stored record, the shell's output and the platform's request log, which show what a command
// did or left alone. The parameterised suite repeats the commands from pages other than the main
// window's own.
class SigninCommands : public SigninE2e {};

// Builds one plan step; without arguments the step carries an empty object, not null.
json call(const std::string& name, json args = json::object()) {
  return {{"cmd", name}, {"args", std::move(args)}};
}

TEST_F(SigninCommands, AnswersWithTheSharedSignInOn) {
  // Every step takes one slot in the results, the login too, so the first mint's answer is at
  // index 2 and the refused ticket's at index 7.
  plan("a", "a-1",
       {call("tavro_signin_state"),
        {{"login", "user_1"}},
        call("tavro_signin_mint", {{"access", "  "}}),
        call("tavro_signin_mint", {{"access", "$token"}}),
        call("tavro_signin_state"),
        call("tavro_signin_mint", {{"access", "$token"}}),
        call("tavro_signin_mint", {}),
        call("tavro_signin_share", {{"ticket", "not-a-ticket-the-platform-gave"}})});
  panel_shell("a");
  auto results = report("a-1")["results"];
  ASSERT_EQ(results.size(), 8u) << results.dump();
  EXPECT_EQ(results[0], json::parse(R"({"ok":{"signed_in":false}})"));
  EXPECT_EQ(results[2], json::parse(R"({"err":"bad-token"})"));
  EXPECT_EQ(results[3], json::parse(R"({"ok":true})"));
  EXPECT_EQ(results[4], json::parse(R"({"ok":{"signed_in":true}})"));
  EXPECT_EQ(results[5], json::parse(R"({"ok":true})"));  // the same token again: a fresh ticket
  EXPECT_TRUE(results[6].contains("err"));               // the framework's decoding
  EXPECT_EQ(results[7], json::parse(R"({"err":"refused"})"));
  EXPECT_TRUE(stored_record().has_value());  // a refused ticket leaves the record alone
}

TEST_F(SigninCommands, ShareAdoptsATicketAndForgetReportsWhetherThereWasARecord) {
  auto account = platform().signin().control("accounts", post_body({{"user_id", "user_7"}}));
  auto access = json::parse(account->body)["token"].get<std::string>();
  // Asks the service directly for a ticket, with the new account's access token as bearer, so no
  // shell has stored anything before the share.
  auto ticket = platform().signin().handle(
      {"POST", "/api/sso/ticket", {}, "Bearer " + access, "", R"({"panel":"rimo-desktop"})"});
  auto value = json::parse(ticket->body)["ticket"].get<std::string>();
  // The share writes the record, the first forget removes it and answers true, and the second
  // finds none and answers false.
  plan("a", "a-1",
       {call("tavro_signin_share", {{"ticket", value}}), call("tavro_signin_forget"),
        call("tavro_signin_forget")});
  panel_shell("a");
  EXPECT_EQ(report("a-1")["results"], json::parse(R"([{"ok":true},{"ok":true},{"ok":false}])"));
}

TEST_F(SigninCommands, OffSwitchAnswersFalseAndTouchesNoVault) {
  // With a record in the vault, a command that ignored the switch would have something to change.
  seed_shared_record();
  const auto before = stored_text();
  plan("a", "a-1",
       {{{"login", "user_1"}},
        call("tavro_signin_state"),
        call("tavro_signin_mint", {{"access", "$token"}}),
        call("tavro_signin_mint", {{"access", ""}}),
        call("tavro_signin_share", {{"ticket", "whatever-ticket-text"}}),
        call("tavro_signin_forget"),
        {{"report_as", "before"}},
        call("tavro_signin_forget_here")});
  // The built-in panel address has no "who", so its load takes the "default" plan.
  plan("default", "panel");
  auto& shell = panel_shell("a", {{"TAVRO_SHARED_SIGNIN", "0"}});
  // The report goes out before forget-here, which navigates away; hence six results for seven
  // commands and logins.
  EXPECT_EQ(report("before")["results"],
            json::parse(R"([{"login":true},{"ok":{"signed_in":false}},{"ok":false},{"ok":false},{"ok":false},
                            {"ok":false}])"));
  // Forget-here still clears and goes to the built-in panel address.
  auto panel = report("panel", 1, 20s);
  EXPECT_EQ(panel["href"], kBuiltInPanel);
  EXPECT_FALSE(panel["signed_in_at_load"]);
  EXPECT_TRUE(shell.wait_output(kForgetHereLine, 5s));
  // Equal text also rules out a start-up hand-off, which would have rotated the refresh token.
  EXPECT_EQ(stored_text(), before);
  EXPECT_TRUE(platform().requests_to("/api/auth/refresh").empty());
  EXPECT_TRUE(platform().requests_to("/api/auth/logout").empty());
}

TEST_F(SigninCommands, ForgetHereWhileAnotherShellHoldsTheLockChangesNothing) {
  seed_shared_record();
  // The page must load signed in first: a lock held from the start would make the hand-off itself
  // end as busy.
  plan("a", "a-1",
       {{{"report_as", "loaded"}}, wait_for_go_ahead("locked"), call("tavro_signin_forget_here")});
  auto& shell = panel_shell("a");
  EXPECT_TRUE(report("loaded")["signed_in_at_load"]);
  hold_lock();  // taken before the command runs; the lock times out after 3 s
  go_ahead("locked");
  auto done = report("a-1");
  EXPECT_EQ(done["results"], json::parse(R"([{"err":"busy"}])"));
  EXPECT_TRUE(done["signed_in_at_end"]);  // nothing cleared, no navigation
  EXPECT_EQ(count_of(shell.err(), kForgetHereLine), 0u);
  EXPECT_TRUE(stored_text().has_value());
  // Zero means no sign-out was marked, so other shells have nothing to follow.
  EXPECT_EQ(shared_signin::read_signed_out_at(vault_dir()), 0);
}

TEST_F(SigninCommands, ForgetHereWithoutRecordStillClearsThisPage) {
  // The vault starts empty, so only the page's own login signs it in, and forget-here must clear
  // that even with no record to remove.
  plan("a", "a-1", {{{"login", "user_1"}}, {{"report_as", "before"}}, call("tavro_signin_forget_here")});
  plan("default", "panel");
  auto& shell = panel_shell("a");
  EXPECT_TRUE(report("before")["results"][0]["login"]);
  EXPECT_FALSE(report("panel", 1, 20s)["signed_in_at_load"]);
  EXPECT_TRUE(shell.wait_output("[tavro-signin] forget: no record", 5s)) << shell.err();
  EXPECT_TRUE(shell.wait_output(kForgetHereLine, 5s));
}

// Gated commands say "no" to any page but the main window's own, before the
// switch is looked at; forget has no such check.
enum class Caller { OtherHostOfThePlatform, FurtherWindow };

struct ElsewhereCase {
  std::string name;
  Caller caller;
  std::string shared_signin;  // TAVRO_SHARED_SIGNIN
};

class SigninCommandsElsewhere : public SigninE2e, public testing::WithParamInterface<ElsewhereCase> {};

TEST_P(SigninCommandsElsewhere, GatedCommandsSayNo) {
  const auto& c = GetParam();
  seed_shared_record();
  // Forget comes last because it is the one command expected to take effect; a refused forget-here
  // leaves the page in place to run it.
  json steps = {call("tavro_signin_state"), call("tavro_signin_mint", {{"access", "some-access-token"}}),
                call("tavro_signin_share", {{"ticket", "some-ticket-text-0000"}}),
                call("tavro_signin_forget_here"), call("tavro_signin_forget")};
  if (c.caller == Caller::OtherHostOfThePlatform) {
    // The same main window moves to another host, so only the host differs from the allowed case.
    plan("a", "a-1", {{{"go", "https://sub.app.tavro.test/signin-panel.html?who=x"}}});
  } else {
    // Here the host is the platform's own and only the window differs.
    plan("a", "a-1", {call("tavro_open_window", {{"url", panel_for("x")}, {"label", "tavro-battle-x"}})});
  }
  plan("x", "x", steps);
  panel_shell("a", {{"TAVRO_SHARED_SIGNIN", c.shared_signin}});
  auto results = report("x")["results"];
  ASSERT_EQ(results.size(), 5u) << results.dump();
  // With the switch at "0" an own page gets "ok" answers, so "no" here shows that the page check
  // comes first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], json::parse(R"({"err":"no"})")) << i;
  // Forget answers as from the own page: the sign-out everywhere when on.
  const bool on = c.shared_signin != "0";
  EXPECT_EQ(results[4], json({{"ok", on}}));
  // With "1" forget answers true and the record is gone; with "0" it answers false and the record
  // stays.
  EXPECT_EQ(stored_text().has_value(), !on);
}

// Both callers run with the switch on and off, since one setting alone could not show the order of
// the two checks.
INSTANTIATE_TEST_SUITE_P(Callers, SigninCommandsElsewhere,
                         testing::Values(ElsewhereCase{"OtherHostOn", Caller::OtherHostOfThePlatform, "1"},
                                         ElsewhereCase{"OtherHostOff", Caller::OtherHostOfThePlatform, "0"},
                                         ElsewhereCase{"FurtherWindowOn", Caller::FurtherWindow, "1"},
                                         ElsewhereCase{"FurtherWindowOff", Caller::FurtherWindow, "0"}),
                         [](const testing::TestParamInfo<ElsewhereCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::e2e::signin
