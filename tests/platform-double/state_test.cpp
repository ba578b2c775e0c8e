/*
 * Checks the shared state behind the double: scripted answers, pages, recorded requests and
 * reports. Scripts are consumed or reused as they are taken, while requests and reports pile up
 * until they are cleared and can be waited for from another thread. A shutdown ends such waits
 * early.
 */
#include "tavro/platform_double/state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavro::platform_double {
namespace {

using namespace std::chrono_literals;

// Builds a script with the two defaults that matter here: sticky, so it answers again and again,
// and an empty method, which matches GET and POST but not OPTIONS.
ScriptedResponse script(const std::string& path, int status, Persistence persistence = Persistence::sticky,
                        const std::string& method = "") {
  ScriptedResponse s;
  s.path = path;
  s.status = status;
  s.method = method;
  s.persistence = persistence;
  return s;
}

// Returns 0 when no script matches. Asking is not a pure read: it uses up a one-shot script.
int status_of(DoubleState& state, const std::string& method, const std::string& path) {
  auto taken = state.take_script(method, path);
  return taken ? taken->status : 0;
}

TEST(DoubleState, OneShotScriptsComeFirstInOrderThenTheStickyOne) {
  DoubleState state;
  // The sticky script goes in first on purpose. The 503 and 401 added later still come out ahead
  // of it, so one-shot scripts win by kind and not by age.
  state.add_script(script("/api/sso/ticket", 200));
  state.add_script(script("/api/sso/ticket", 503, Persistence::once));
  state.add_script(script("/api/sso/ticket", 401, Persistence::once));
  EXPECT_EQ(status_of(state, "POST", "/api/sso/ticket"), 503);
  EXPECT_EQ(status_of(state, "POST", "/api/sso/ticket"), 401);
  EXPECT_EQ(status_of(state, "POST", "/api/sso/ticket"), 200);
  EXPECT_EQ(status_of(state, "POST", "/api/sso/ticket"), 200);
  EXPECT_EQ(status_of(state, "POST", "/api/sso/session"), 0);
}

TEST(DoubleState, MethodRules) {
  DoubleState state;
  state.add_script(script("/a", 201));
  state.add_script(script("/a", 202, Persistence::sticky, "POST"));
  state.add_script(script("/a", 203));             // replaces the first: one sticky script per method
  EXPECT_EQ(status_of(state, "POST", "/a"), 202);  // the exact method wins
  EXPECT_EQ(status_of(state, "GET", "/a"), 203);
  // A script without a method leaves CORS preflights to the double.
  EXPECT_EQ(status_of(state, "OPTIONS", "/a"), 0);
  state.add_script(script("/b", 204, Persistence::once, "PUT"));
  // A request with the wrong method must not use up the one-shot script; the PUT on the next line
  // still finds it.
  EXPECT_EQ(status_of(state, "POST", "/b"), 0);
  EXPECT_EQ(status_of(state, "PUT", "/b"), 204);
}

TEST(DoubleState, ClearTakesOnlyWhatIsUnderThePrefix) {
  DoubleState state;
  state.register_page(Page{.path = "/t1/page", .body = "1"});
  state.register_page(Page{.path = "/t2/page", .body = "2"});
  state.add_script(script("/t1/api", 200));
  state.record(RecordedRequest{.method = "GET", .path = "/t1/page"});
  state.record(RecordedRequest{.method = "GET", .path = "/t2/page"});
  // Reports carry no path, so clearing by a path prefix leaves this one in place.
  state.add_report("k", "", "x");
  state.clear("/t1/");
  EXPECT_FALSE(state.page("/t1/page"));
  EXPECT_TRUE(state.page("/t2/page"));
  EXPECT_FALSE(state.take_script("GET", "/t1/api"));
  EXPECT_EQ(state.requests({}).size(), 1u);
  EXPECT_EQ(state.reports("").size(), 1u);
  // An empty prefix clears everything, reports included.
  state.clear("");
  EXPECT_FALSE(state.page("/t2/page"));
  EXPECT_TRUE(state.reports("").empty());
}

TEST(DoubleState, WaitsEndWhenEnoughArriveOrOnShutdown) {
  DoubleState state;
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    state.add_report("other", "", 0);
    state.add_report("mine", "https://app.tavro.test", 1);
    state.add_report("mine", "", 2);
  });
  // Waits for two reports named "mine"; the "other" one must not count. The 60 seconds are an
  // upper limit, and the call returns once the second match arrives.
  auto got = state.reports("mine", 2, 60s);
  // Joined before the assertion below, because a failed ASSERT returns at once and destroying a
  // thread that is still joinable ends the process.
  poster.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, 1);
  EXPECT_EQ(got[0].origin, "https://app.tavro.test");
  EXPECT_LT(got[0].seq, got[1].seq);

  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    state.shutdown();
  });
  // Would wait a minute; the shutdown ends it with what there is.
  EXPECT_TRUE(state.requests(RequestFilter{.path = "/never"}, 1, 60s).empty());
  // After the shutdown a sleep is cut short too, and false tells the caller that the time did not
  // run out.
  EXPECT_FALSE(state.sleep_for(60s));
  stopper.join();
}

TEST(DoubleState, FiltersRecordedRequests) {
  DoubleState state;
  state.record(RecordedRequest{.method = "POST", .path = "/api/auth/refresh"});
  state.record(RecordedRequest{.method = "POST", .path = "/api/auth/logout"});
  state.record(RecordedRequest{.method = "GET", .path = "/app/robotics"});
  // Fields left unset in a filter do not restrict the result, so each line tests one criterion
  // alone.
  EXPECT_EQ(state.requests(RequestFilter{.prefix = "/api/"}).size(), 2u);
  EXPECT_EQ(state.requests(RequestFilter{.path = "/api/auth/logout"}).size(), 1u);
  EXPECT_EQ(state.requests(RequestFilter{.method = "GET"}).size(), 1u);
}

}  // namespace
}  // namespace tavro::platform_double
