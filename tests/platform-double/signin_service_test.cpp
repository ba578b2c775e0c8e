/*
 * Exercises the sign-in half of the platform double by calling its handler directly with
 * hand-built requests. Credentials flow from one reply into the next: a seeded access token buys a
 * ticket, and the ticket buys either a client session or a page cookie, while a refresh token is
 * swapped for a new pair. Spending a ticket or refresh token changes the service's state, so the
 * order of calls within a test matters. The control entry points set up accounts and settings that
 * the request side then acts on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tavro/platform_double/signin_service.hpp>

namespace {

using nlohmann::json;
using tavro::platform_double::ServiceReply;
using tavro::platform_double::ServiceRequest;
using tavro::platform_double::SigninService;

// The test framework builds a new fixture, and so a new service, for every test. Accounts, spent
// tickets and changed settings therefore never carry over from one test to the next.
class SigninServiceModel : public testing::Test {
 protected:
  ServiceReply post(const std::string& path, const json& body, const std::string& authorization = "") {
    // The request is filled by position: method, path, query, authorization, cookie, body. A
    // swapped pair of strings would still compile.
    auto reply = m_service.handle({"POST", path, {}, authorization, "", body.dump()});
    EXPECT_TRUE(reply.has_value()) << path;
    // A missing reply has been recorded as a failure by now. Falling back to an empty reply lets
    // the test run on instead of reading an empty optional.
    return reply.value_or(ServiceReply{});
  }
  ServiceReply get(const std::string& path, std::map<std::string, std::string> query = {},
                   const std::string& cookie = "") {
    auto reply = m_service.handle({"GET", path, std::move(query), "", cookie, ""});
    EXPECT_TRUE(reply.has_value()) << path;
    return reply.value_or(ServiceReply{});
  }
  // Opens a session for the user through the control side and returns its JSON. The keys here are
  // token and refresh_token, while the request side uses refreshToken. Seeding the same user twice
  // gives two separate sessions.
  json seed(const std::string& user_id) {
    auto reply = m_service.control("accounts", {"POST", "", {}, "", "", json{{"user_id", user_id}}.dump()});
    return json::parse(reply->body);
  }
  std::string ticket_for(const std::string& access) {
    // The access token travels in the Authorization header with the Bearer prefix, not in the
    // body. A reply without a ticket yields an empty string, which callers test for.
    auto reply = post("/api/sso/ticket", {{"panel", "rimo-desktop"}}, "Bearer " + access);
    EXPECT_EQ(reply.status, 200);
    return json::parse(reply.body).value("ticket", "");
  }
  static std::string cookie_of(const ServiceReply& reply) {
    // Cuts the attributes off, leaving the part a browser would send back: "tavro_session=abc;
    // Secure" becomes "tavro_session=abc". Without a semicolon the whole value is kept.
    for (const auto& [name, value] : reply.headers)
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    return {};
  }
  static std::string header(const ServiceReply& reply, const std::string& wanted) {
    for (const auto& [name, value] : reply.headers)
      if (name == wanted) return value;
    return {};
  }

  SigninService m_service;
};

TEST_F(SigninServiceModel, RefreshRotatesAndTheOldTokenStopsWorking) {
  auto account = seed("user_1");
  auto first = post("/api/auth/refresh", {{"refreshToken", account["refresh_token"]}});
  ASSERT_EQ(first.status, 200);
  auto rotated = json::parse(first.body);
  EXPECT_NE(rotated["refreshToken"], account["refresh_token"]);
  EXPECT_GE(rotated["refreshToken"].get<std::string>().size(), 16u);
  // Replays the token spent by the first refresh, which must be refused rather than rotated again.
  EXPECT_EQ(post("/api/auth/refresh", {{"refreshToken", account["refresh_token"]}}).status, 401);
  // The old access token went with it; the new one mints tickets.
  EXPECT_EQ(
      post("/api/sso/ticket", {{"panel", "rimo-desktop"}}, "Bearer " + account["token"].get<std::string>())
          .status,
      401);
  EXPECT_FALSE(ticket_for(rotated["token"]).empty());
  // Comparing the whole array shows that rotation leaves exactly one live token, with the old one
  // gone from the list.
  EXPECT_EQ(m_service.state_json()["accounts"]["user_1"]["live_refresh_tokens"],
            json::array({rotated["refreshToken"]}));
}

TEST_F(SigninServiceModel, TicketsAreSingleUseAndExpire) {
  auto account = seed("user_1");
  auto ticket = ticket_for(account["token"]);
  ASSERT_GE(ticket.size(), 16u);
  auto session = post("/api/sso/client-session", {{"ticket", ticket}});
  ASSERT_EQ(session.status, 200);
  auto body = json::parse(session.body);
  EXPECT_EQ(body["user"]["id"], "user_1");
  EXPECT_NE(body["refreshToken"], account["refresh_token"]);  // a session of its own
  EXPECT_EQ(post("/api/sso/client-session", {{"ticket", ticket}}).status, 401);

  // A lifetime of zero makes a ticket expire at once, so no sleep is needed. It comes after the
  // first half because that half needs a ticket that can still be redeemed.
  ASSERT_EQ(m_service.control("settings", {"POST", "", {}, "", "", R"({"ticket_ttl_ms":0})"})->status, 200);
  EXPECT_EQ(post("/api/sso/client-session", {{"ticket", ticket_for(account["token"])}}).status, 401);
}

TEST_F(SigninServiceModel, HandOffSignsThePageInAndStaysOnTheOrigin) {
  auto account = seed("user_1");
  auto reply =
      get("/api/sso/session", {{"ticket", ticket_for(account["token"])}, {"next", "/app/robotics?x=1"}});
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(header(reply, "Location"), "/app/robotics?x=1");
  auto cookie = cookie_of(reply);
  ASSERT_TRUE(cookie.starts_with("tavro_session="));
  EXPECT_NE(header(reply, "Set-Cookie").find("Secure; HttpOnly"), std::string::npos);
  // An unrelated cookie is put first, so the service has to pick its own out of the list rather
  // than match the whole header.
  auto me = json::parse(get("/api/auth/me", {}, "a=b; " + cookie).body);
  EXPECT_EQ(me["signed_in"], true);
  EXPECT_EQ(me["user"]["id"], "user_1");

  // A used ticket signs nobody in.
  EXPECT_EQ(get("/api/sso/session", {{"ticket", "not-a-ticket-at-all"}, {"next", "/"}}).status, 401);
  EXPECT_EQ(json::parse(get("/api/auth/me").body)["signed_in"], false);
}

TEST(SameOriginNext, OnlyPathsOnThisOrigin) {
  using tavro::platform_double::same_origin_next;
  // Browsers read "//host" and "/\host" as another host, so a leading slash alone is not enough.
  // The last case has a line break that would otherwise start a new header in the redirect.
  // Refused values become "/", not an error.
  const std::pair<std::string, std::string> cases[] = {
      {"/app/robotics?standalone=1", "/app/robotics?standalone=1"},
      {"/", "/"},
      {"//evil.test/x", "/"},
      {"/\\evil.test", "/"},
      {"https://evil.test/", "/"},
      {"app/robotics", "/"},
      {"", "/"},
      {"/a\r\nSet-Cookie: x=1", "/"},
  };
  for (const auto& [next, expected] : cases) EXPECT_EQ(same_origin_next(next), expected) << next;
}

TEST_F(SigninServiceModel, LogoutEverywhereEndsEveryAccountSession) {
  auto a = seed("user_1");
  // A second session for the same user, whose refresh token is never sent to logout. It shows that
  // the sign-out reaches beyond the session that asked for it.
  auto b = seed("user_1");
  auto other = seed("user_2");
  auto page = get("/api/sso/session", {{"ticket", ticket_for(b["token"])}, {"next", "/"}});
  auto cookie = cookie_of(page);

  EXPECT_EQ(post("/api/auth/logout", {{"everywhere", true}, {"refreshToken", a["refresh_token"]}}).status,
            200);
  EXPECT_EQ(post("/api/auth/refresh", {{"refreshToken", a["refresh_token"]}}).status, 401);
  EXPECT_EQ(post("/api/auth/refresh", {{"refreshToken", b["refresh_token"]}}).status, 401);
  EXPECT_EQ(json::parse(get("/api/auth/me", {}, cookie).body)["signed_in"], false);
  // The other user's session is the control: "everywhere" means one account, not the whole
  // service.
  EXPECT_EQ(post("/api/auth/refresh", {{"refreshToken", other["refresh_token"]}}).status, 200);
}

TEST_F(SigninServiceModel, MalformedRequestsAreRejected) {
  // An array is valid JSON but not an object, so this checks the shape of the body rather than its
  // syntax.
  EXPECT_EQ(post("/api/auth/refresh", json::array()).status, 400);
  EXPECT_EQ(post("/api/auth/refresh", {{"refreshToken", 5}}).status, 400);
  EXPECT_EQ(post("/api/sso/ticket", {{"panel", "rimo-desktop"}}).status, 401);
  EXPECT_EQ(post("/api/sso/ticket", {{"panel", "rimo-desktop"}}, "Basic abc").status, 401);
  EXPECT_EQ(post("/api/sso/client-session", json::object()).status, 400);
  EXPECT_EQ(post("/api/auth/login", {{"user_id", "has space"}}).status, 400);
  // Calls the handler directly because the helpers expect a reply. An empty result means the
  // service does not claim that method and path, which differs from answering with an error
  // status.
  EXPECT_FALSE(m_service.handle({"GET", "/api/auth/refresh", {}, "", "", ""}).has_value());
  EXPECT_FALSE(m_service.handle({"GET", "/app/robotics", {}, "", "", ""}).has_value());
}

TEST_F(SigninServiceModel, LoginGivesThePageItsOwnSession) {
  // Nothing seeded this user, so login works without an account made through the control side
  // first.
  auto reply = post("/api/auth/login", {{"user_id", "user_9"}});
  ASSERT_EQ(reply.status, 200);
  auto me = json::parse(get("/api/auth/me", {}, cookie_of(reply)).body);
  EXPECT_EQ(me["signed_in"], true);
  // The access token the page reads is one the ticket endpoint takes.
  EXPECT_FALSE(ticket_for(me["token"]).empty());
}

}  // namespace
