// Whose call it is: a sign-in command acts for the document that made the
// call, never for whatever the main window shows by the time the command
// runs, and the document gets the answers of its own calls, also when it
// comes back from the back/forward cache.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "signin_e2e.hpp"

namespace tavro::e2e::signin {
namespace {

class SigninCaller : public SigninE2e {
 protected:
  // A fresh platform account and its access token, as a page of it holds one.
  std::string access_token_of(const std::string& user_id) {
    auto account = platform().signin().control("accounts", post_body({{"user_id", user_id}}));
    return json::parse(account->body)["token"].get<std::string>();
  }
  std::string ticket_for(const std::string& access) {
    auto ticket = platform().signin().handle(
        {"POST", "/api/sso/ticket", {}, "Bearer " + access, "", R"({"panel":"rimo-desktop"})"});
    return json::parse(ticket->body)["ticket"].get<std::string>();
  }
  int sessions_of(const std::string& user_id) {
    auto accounts = platform().signin().state_json()["accounts"];
    if (!accounts.contains(user_id)) return 0;
    return accounts[user_id]["live_sessions"].get<int>() + accounts[user_id]["ended_sessions"].get<int>();
  }
};

// A page on another host of the platform, which may call commands but is not
// the own page. It first shows that its mints are refused, then signs out
// everywhere, which makes this shell take the main window back to its start
// address, and keeps mints with its own access token in flight until the
// window is gone from under it.
std::string other_host_page(const std::string& access) {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>other host</title></head><body><script>
(async () => {
  const invoke = window.__TAVRO__.core.invoke;
  const seen = {sent: 0, no: 0, other: []};
  let first_no;
  const refused = new Promise((done) => { first_no = done; });
  const mint = () => {
    seen.sent++;
    invoke('tavro_signin_mint', {access: )" +
         json(access).dump() + R"(}).then(
      (value) => { seen.other.push({ok: value}); },
      (error) => { if (error === 'no') { seen.no++; first_no(); } else seen.other.push({err: String(error)}); },
    ).then(mint);
  };
  for (let i = 0; i < 8; i++) mint();
  await refused;
  await fetch('/__report?key=other-host', {method: 'POST', body: JSON.stringify(seen)});
  invoke('tavro_signin_forget').catch(() => {});
})();
</script></body></html>)";
}

TEST_F(SigninCaller, CallsFromAnotherHostStayRefusedWhileTheWindowIsTakenBack) {
  // Each round takes about one tick of the sign-out watcher (1.5 s).
  constexpr int kRounds = 20;
  const std::string other_host = "https://sub.app.tavro.test/other-host.html";
  platform().serve_page("/other-host.html", other_host_page(access_token_of("intruder")));
  // Load k of the panel waits for round k's go-ahead, then goes to the other host.
  auto plan_load = [&](int load) {
    plan(
        "a", "not-reached",
        {{{"report_as", "panel"}}, wait_for_go_ahead("round-" + std::to_string(load)), {{"go", other_host}}});
  };
  plan_load(1);
  auto& shell = panel_shell("a");
  ASSERT_EQ(report("panel", 1, 30s)["href"], panel_for("a"));

  int rounds = 0;
  bool let_through = false;
  while (rounds < kRounds && !let_through) {
    plan_load(rounds + 2);
    go_ahead("round-" + std::to_string(rounds + 1));
    auto back = report("panel", rounds + 2, 20s);
    if (back.empty()) break;
    ++rounds;
    EXPECT_EQ(back["href"], panel_for("a"));
    // Only a mint that passed the own-page check asks for a ticket.
    let_through = !platform().requests_to("/api/sso/ticket").empty();
  }
  // A mint that got through finishes its vault work.
  std::this_thread::sleep_for(let_through ? 3s : 500ms);

  EXPECT_FALSE(let_through) << "a mint from " << other_host << " passed the own-page check in round "
                            << rounds;
  EXPECT_EQ(sessions_of("intruder"), 1) << "client sessions minted for the other host's account";
  EXPECT_EQ(platform().signin().state_json()["tickets_issued"], 0);
  auto record = stored_record();
  EXPECT_FALSE(record.has_value()) << "the keyring holds a record of " << record->user_id;

  // The rounds happened: each one, the other host's mints were refused, its
  // sign-out was followed and the window came back to the panel.
  if (!let_through) {
    EXPECT_EQ(rounds, kRounds);
  }
  auto visits = platform().reports("other-host");
  EXPECT_EQ(visits.size(), static_cast<std::size_t>(rounds));
  for (const auto& visit : visits) EXPECT_GT(visit.body["no"].get<int>(), 0) << visit.body.dump();
  EXPECT_EQ(count_of(shell.err(), kElsewhereLine), static_cast<std::size_t>(rounds));
}

// The own page sends five sign-in calls that take a while, leaves at once for
// a page that goes back, and reports, once shown again from the cache, what
// each call settled with (null: not settled after 15 s). A page shown anew
// instead reports that it was not restored.
std::string restoring_page(const std::vector<std::string>& tickets) {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>restored</title></head><body><script>
const tickets = )" +
         json(tickets).dump() + R"(;
const settled = tickets.map(() => null);
let settled_before_hide = -1;
const report = (body) => fetch('/__report?key=restored', {method: 'POST', body: JSON.stringify(body)});
addEventListener('pagehide', () => { settled_before_hide = settled.filter((s) => s !== null).length; });
addEventListener('pageshow', async (event) => {
  if (event.persisted) {
    const until = Date.now() + 15000;
    while (settled.includes(null) && Date.now() < until) await new Promise((done) => setTimeout(done, 50));
    report({persisted: true, settled_before_hide, results: settled});
    return;
  }
  if (performance.getEntriesByType('navigation')[0].type === 'back_forward') {
    report({persisted: false, results: settled});
    return;
  }
  tickets.forEach((ticket, i) => {
    window.__TAVRO__.core.invoke('tavro_signin_share', {ticket}).then(
      (value) => { settled[i] = {ok: value}; }, (error) => { settled[i] = {err: String(error)}; });
  });
  // After the load event, so that the page keeps its place in the history.
  setTimeout(() => { location.href = '/goes-back.html'; }, 0);
});
</script></body></html>)";
}

TEST_F(SigninCaller, PageRestoredFromHistoryGetsTheAnswersOfItsCalls) {
  const auto access = access_token_of("user_7");
  // Valid tickets adopt (true); texts the platform never gave are refused.
  const std::vector<std::string> tickets{ticket_for(access), "not-a-ticket-the-platform-gave-1",
                                         ticket_for(access), "not-a-ticket-the-platform-gave-2",
                                         ticket_for(access)};
  platform().serve_page("/restoring.html", restoring_page(tickets));
  platform().serve_page("/goes-back.html", R"(<!doctype html><meta charset="utf-8"><title>away</title>
<script>addEventListener('load', () => setTimeout(() => history.back(), 0));</script>)");
  shell({"https://app.tavro.test/restoring.html"});
  auto restored = report("restored", 1, 30s);
  EXPECT_EQ(restored["persisted"], true) << restored.dump();
  EXPECT_EQ(restored["results"],
            json::parse(R"([{"ok":true},{"err":"refused"},{"ok":true},{"err":"refused"},{"ok":true}])"))
      << restored.dump();
  auto record = stored_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, "user_7");
  EXPECT_EQ(platform().requests_to("/goes-back.html").size(), 1u);
}

}  // namespace
}  // namespace tavro::e2e::signin
