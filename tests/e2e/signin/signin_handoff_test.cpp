// The start-up ticket hand-off with real shells, the double's sign-in service
// over TLS and a real Secret Service.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "signin_e2e.hpp"

namespace tavro::e2e::signin {
namespace {

class SigninHandoff : public SigninE2e {};

// Everything but the credential store must be free of tokens and tickets.
void expect_no_secret_in(const std::string& where, const std::string& text,
                         const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << where;
}

TEST_F(SigninHandoff, MintedSignInOpensTheNextShellSignedIn) {
  plan("a", "first",
       {{{"login", "user_1"}}, {{"cmd", "tavro_signin_mint"}, {"args", {{"access", "$token"}}}}});
  auto& first = panel_shell("a");
  auto minted = report("first");
  EXPECT_EQ(minted["results"], json::parse(R"([{"login":true},{"ok":true}])"));
  auto record = stored_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, "user_1");
  const auto minted_token = record->refresh_token;
  first.stop();

  plan("a", "second");
  auto& second = panel_shell("a");
  auto opened = report("second");
  EXPECT_TRUE(second.wait_output(kHandoffLine, 5s));
  EXPECT_TRUE(opened["signed_in_at_load"]) << opened.dump();
  EXPECT_EQ(opened["user"], "user_1");
  // The page came through the hand-off address but knows only the start address.
  EXPECT_EQ(opened["href"], panel_for("a"));
  EXPECT_EQ(opened["panel_url"], panel_for("a"));
  auto handoffs = platform().requests_to("/api/sso/session");
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_NE(handoffs[0].query.find("next=%2Fsignin-panel.html%3Fwho%3Da"), std::string::npos)
      << handoffs[0].query;

  // The stored record carries the rotated refresh token, the one the platform now honours.
  record = stored_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->refresh_token, minted_token);
  auto live = live_refresh_tokens();
  EXPECT_NE(std::find(live.begin(), live.end(), record->refresh_token), live.end());
  EXPECT_EQ(std::find(live.begin(), live.end(), minted_token), live.end());

  // No token or ticket in a log line, a report or a vault file.
  const auto query = handoffs[0].query;
  const auto ticket = query.substr(query.find("ticket=") + 7, query.find('&') - query.find("ticket=") - 7);
  const std::vector<std::string> secrets{minted_token, record->refresh_token, ticket};
  for (auto* shell : {&first, &second}) {
    expect_no_secret_in("stdout", shell->out(), secrets);
    expect_no_secret_in("stderr", shell->err(), secrets);
  }
  for (const auto& r : platform().reports()) expect_no_secret_in("report", r.body.dump(), secrets);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    expect_no_secret_in(entry.path().string(), text, secrets);
  }
}

enum class RecordAfter { None, Unchanged, Deleted, Rotated };

struct OutcomeCase {
  std::string name;
  bool seed_valid;  // a record the platform knows; else one it has never issued
  std::vector<platform_double::ScriptedResponse> scripts;
  bool lock_held;
  std::string word;
  RecordAfter record;
};

platform_double::ScriptedResponse answer(const std::string& path, int status, const std::string& body = "{}",
                                         int delay_ms = 0) {
  platform_double::ScriptedResponse out;
  out.path = path;
  out.status = status;
  out.body = body;
  out.delay_ms = delay_ms;
  return out;
}

class SigninStartOutcome : public SigninE2e, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(SigninStartOutcome, FallsBackToTheOwnSignInWithOneLine) {
  const auto& c = GetParam();
  if (c.record != RecordAfter::None) {
    if (c.seed_valid)
      seed_shared_record();
    else
      store_record("user_1", "never-issued-refresh-token");
  }
  const auto before = stored_text();
  for (const auto& s : c.scripts) platform().script(s);
  if (c.lock_held) hold_lock();

  plan("a", "load");
  auto& shell = panel_shell("a");
  auto loaded = report("load");
  ASSERT_TRUE(shell.wait_output(own_signin_line(c.word), 5s)) << shell.err();
  EXPECT_EQ(count_of(shell.err(), "[tavro-signin] start:"), 1u) << shell.err();
  EXPECT_EQ(loaded["href"], panel_for("a"));
  EXPECT_FALSE(loaded["signed_in_at_load"]);

  switch (c.record) {
    case RecordAfter::None:
      EXPECT_FALSE(stored_text().has_value());
      break;
    case RecordAfter::Unchanged:
      EXPECT_EQ(stored_text(), before);
      break;
    case RecordAfter::Deleted:
      EXPECT_FALSE(stored_text().has_value());
      break;
    case RecordAfter::Rotated: {
      auto record = stored_record();
      ASSERT_TRUE(record.has_value());
      EXPECT_NE(stored_text(), before);
      auto live = live_refresh_tokens();
      EXPECT_NE(std::find(live.begin(), live.end(), record->refresh_token), live.end());
      break;
    }
  }
  EXPECT_EQ(std::filesystem::exists(vault_dir() / "device.lock"), c.lock_held);
  if (c.lock_held || c.record == RecordAfter::None) {
    EXPECT_TRUE(platform().requests_to("/api/auth/refresh").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SigninStartOutcome,
    testing::Values(OutcomeCase{"NoRecord", false, {}, false, "no-record", RecordAfter::None},
                    OutcomeCase{"Busy", true, {}, true, "busy", RecordAfter::Unchanged},
                    OutcomeCase{"RefusedOnRefresh", false, {}, false, "refused", RecordAfter::Deleted},
                    OutcomeCase{"OfflineOnRefresh",
                                true,
                                {answer("/api/auth/refresh", 503)},
                                false,
                                "offline",
                                RecordAfter::Unchanged},
                    OutcomeCase{"NoVault",
                                true,
                                {answer("/api/auth/refresh", 200,
                                        R"({"token":"access","refreshToken":"fifteen-chars-x"})")},
                                false,
                                "no-vault",
                                RecordAfter::Unchanged},
                    OutcomeCase{"RefusedOnTicket",
                                true,
                                {answer("/api/sso/ticket", 403)},
                                false,
                                "refused",
                                RecordAfter::Deleted},
                    OutcomeCase{"OfflineOnTicket",
                                true,
                                {answer("/api/sso/ticket", 500)},
                                false,
                                "offline",
                                RecordAfter::Rotated}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(SigninHandoff, MarkerPresentAtStartIsNotActedOn) {
  raise_marker();
  plan("a", "load");
  auto& shell = panel_shell("a");
  report("load");
  ASSERT_TRUE(shell.wait_output(own_signin_line("no-record"), 5s));
  plan("a", "followed");
  // Two watcher checks: nothing happens for the old sign-out.
  EXPECT_TRUE(wait_watcher_checks(shell, 2)) << "the watcher did not go on checking";
  EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 0u);
  EXPECT_EQ(platform().requests_to("/__test/plan/a").size(), 1u);
  // A newer one, as another program writes it, is followed.
  raise_marker();
  EXPECT_EQ(report("followed", 1, 20s)["href"], panel_for("a"));
  EXPECT_EQ(count_of(shell.err(), kElsewhereLine), 1u) << shell.err();
}

TEST_F(SigninHandoff, StaleLockOfAKilledShellIsTakenOver) {
  seed_shared_record();
  hold_lock(25s, 999'999);  // left by a shell that was killed
  plan("a", "load");
  auto& shell = panel_shell("a");
  EXPECT_TRUE(report("load")["signed_in_at_load"]);
  EXPECT_TRUE(shell.wait_output(kHandoffLine, 5s)) << shell.err();
  EXPECT_FALSE(std::filesystem::exists(vault_dir() / "device.lock"));
}

TEST_F(SigninHandoff, HangingPlatformDelaysTheWindowOnlyWithinItsBounds) {
  seed_shared_record();
  platform().script(answer("/api/auth/refresh", 200, "{}", 60'000));
  plan("a", "load");
  auto& shell = panel_shell("a");
  // The request gives up after its head time-out; the page then loads.
  ASSERT_TRUE(shell.wait_output(own_signin_line("offline"), 30s)) << shell.err();
  EXPECT_FALSE(report("load", 1, 30s)["signed_in_at_load"]);
}

// Whether the window manager shows a window of the process.
bool shows_a_window(Child& shell) {
  auto found = run_capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(shell.pid())});
  return found && !found->empty();
}

// The window is mapped a moment after the page's first report can arrive:
// look until it shows (a hang guard, not a guess at the speed).
bool comes_to_show_a_window(Child& shell) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!shows_a_window(shell)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The hand-off's vault work may overlap the engine's start, but nothing of
// the window comes before it has ended: while the refresh is out (the lock
// held), the page has not been asked for and no window shows.
TEST_F(SigninHandoff, TheWindowAndItsFirstLoadWaitForTheHandOff) {
  seed_shared_record();
  // Longer than the request's head time-out: the flow ends with "offline".
  platform().script(answer("/api/auth/refresh", 200, "{}", 60'000));
  plan("a", "load");
  auto& shell = panel_shell("a");
  ASSERT_EQ(platform().requests_to("/api/auth/refresh", 1, 60s).size(), 1u) << shell.err();
  EXPECT_TRUE(std::filesystem::exists(vault_dir() / "device.lock"));
  EXPECT_TRUE(platform().requests_to("/signin-panel.html").empty());
  EXPECT_FALSE(shows_a_window(shell));
  ASSERT_TRUE(shell.wait_output(own_signin_line("offline"), 30s)) << shell.err();
  EXPECT_FALSE(report("load", 1, 30s)["signed_in_at_load"]);
  EXPECT_TRUE(comes_to_show_a_window(shell));  // the same look finds it once it is there
}

}  // namespace
}  // namespace tavro::e2e::signin
