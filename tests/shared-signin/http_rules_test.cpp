/*
 * Checks how HTTP replies become JSON values or a NetError, and what the sign-in requests send and
 * accept. The plain functions are tested on literal inputs. The request tests share one FakeHttp
 * between fixture and client: a test sets the next reply, calls the request function, then reads
 * the recorded requests in sent.
 */
#include <gtest/gtest.h>

#include <tavro/shared_signin/http.hpp>

#include "fake_http.hpp"

namespace tavro::shared_signin {
namespace {

using namespace std::chrono_literals;

TEST(NetErrorWords, ThreeWords) {
  EXPECT_EQ(net_error_word(NetError::Refused), "refused");
  EXPECT_EQ(net_error_word(NetError::Unavailable), "unavailable");
  EXPECT_EQ(net_error_word(NetError::BadReply), "bad-reply");
}

struct StatusCase {
  long status;
  // nullopt means the reply carried no body, which is distinct from an empty one; on a 200 both
  // end as BadReply.
  std::optional<std::string> body;
  std::optional<NetError> error;
};

// The status is judged before the body, so a 401 with a well-formed ticket is still Refused and a
// 404 with good JSON is Unavailable. Only 200 to 299 gets as far as parsing, where the text must
// be exactly one JSON value: "{} {}" fails, while white space around "[1,2]" is accepted.
TEST(ReadJsonReply, StatusFirstThenBody) {
  const StatusCase cases[] = {
      {401, R"({"ticket":"x"})", NetError::Refused},
      {403, std::nullopt, NetError::Refused},
      {404, R"({"a":1})", NetError::Unavailable},
      {500, std::nullopt, NetError::Unavailable},
      {302, std::nullopt, NetError::Unavailable},
      {199, "{}", NetError::Unavailable},
      {200, "", NetError::BadReply},
      {204, "", NetError::BadReply},
      {200, std::nullopt, NetError::BadReply},
      {200, "not json", NetError::BadReply},
      {200, "{} {}", NetError::BadReply},
      {200, " \n[1,2] \r\n", std::nullopt},
      {299, "\"text\"", std::nullopt},
  };
  for (const StatusCase& c : cases) {
    // The empty third member must not count as a passed deadline, or the two accepted rows would
    // fail.
    auto value = read_json_reply(HttpReply{c.status, c.body, {}});
    if (c.error) {
      // Stops the test before error() is asked of a result that holds a value.
      ASSERT_FALSE(value) << c.status << " " << c.body.value_or("-");
      EXPECT_EQ(value.error(), *c.error) << c.status;
    } else {
      EXPECT_TRUE(value) << c.status << " " << c.body.value_or("-");
    }
  }
}

TEST(ReadJsonReply, DeadlinePassedIsBadReply) {
  // A deadline 1 ms in the past outweighs a good status and body. The 10 s in the second half
  // leaves room for a slow machine.
  HttpReply late{200, "{}", std::chrono::steady_clock::now() - 1ms};
  EXPECT_EQ(read_json_reply(late).error(), NetError::BadReply);
  HttpReply in_time{200, "{}", std::chrono::steady_clock::now() + 10s};
  EXPECT_TRUE(read_json_reply(in_time));
}

TEST(HeaderValue, ControlBytesButTab) {
  EXPECT_TRUE(header_value_ok(" Bearer x\t y \xC3\xA9 "));
  EXPECT_TRUE(header_value_ok(""));
  // The last string needs its length of 3 spelled out: built from the literal alone it would end
  // at the NUL and become "a", which is acceptable.
  for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"),
                                 std::string("\x01"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(header_value_ok(bad));
  }
}

class RequestsTest : public testing::Test {
 protected:
  // Must stay above client, since members are initialised in order of declaration and client is
  // built from it. Each test gets a new fixture, so sent starts empty.
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  FakeHttpClient client{http};
};

TEST_F(RequestsTest, RefreshSendsTokenAndPicksMembers) {
  // Member order and unknown members don't matter, and an empty token is accepted because only
  // presence and type are checked.
  http->answer(200, R"({"refreshToken":"rot","token":"","extra":[1]})");
  auto session = refresh_session(client, "stored/token+=");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, "");
  EXPECT_EQ(session->refresh_token, "rot");
  ASSERT_EQ(http->sent.size(), 1u);
  EXPECT_EQ(http->sent[0].path, "/api/auth/refresh");
  EXPECT_EQ(http->sent[0].body, R"({"refreshToken":"stored/token+="})");
  EXPECT_FALSE(http->sent[0].authorization);
  EXPECT_EQ(http->sent[0].reply_body, ReplyBody::Read);
}

TEST_F(RequestsTest, RefreshMissingOrWrongMember) {
  for (const char* body :
       {R"({"token":"t"})", R"({"token":1,"refreshToken":"r"})", R"(["token","refreshToken"])"}) {
    http->answer(200, body);
    EXPECT_EQ(refresh_session(client, "t").error(), NetError::BadReply) << body;
  }
}

TEST_F(RequestsTest, TicketRequestCarriesTheTokenUntouched) {
  http->answer(200, R"({"ticket":"0123456789abcdef"})");
  auto ticket = mint_ticket(client, " tok en ");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(*ticket, "0123456789abcdef");
  ASSERT_EQ(http->sent.size(), 1u);
  EXPECT_EQ(http->sent[0].path, "/api/sso/ticket");
  EXPECT_EQ(http->sent[0].body, R"({"panel":"rimo-desktop"})");
  // Two spaces follow "Bearer": the separator and the token's own first one. Trimming the token
  // would break this.
  EXPECT_EQ(http->sent[0].authorization, "Bearer  tok en ");
}

TEST_F(RequestsTest, TicketReplyRules) {
  struct Case {
    const char* body;
    bool ok;
  };
  for (const Case& c :
       {Case{R"({"ticket":"0123456789abcde"})", false}, Case{R"({"ticket":"0123456789abcdef"})", true},
        Case{R"({"ticket":1234567890123456789})", false}, Case{R"(["0123456789abcdef"])", false},
        Case{R"({"ticket":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})", true},
        Case{R"({})", false}}) {
    http->answer(200, c.body);
    EXPECT_EQ(mint_ticket(client, "a").has_value(), c.ok) << c.body;
  }
}

// A token unfit for a header value is turned down before any request is made, and the caller sees
// Unavailable.
TEST_F(RequestsTest, TokenWithLineBreakIsNeverSent) {
  EXPECT_EQ(mint_ticket(client, "abc\ndef").error(), NetError::Unavailable);
  EXPECT_EQ(mint_ticket(client, "abc\x7f").error(), NetError::Unavailable);
  EXPECT_TRUE(http->sent.empty());
}

TEST_F(RequestsTest, ClientSessionRules) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"user":{"id":"u1"},"token":"","refreshToken":"any thing"})", true},
      {R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
      {R"({"user":"u1","token":"t","refreshToken":"r"})", false},
      {R"({"user":{"id":5},"token":"t","refreshToken":"r"})", false},
      {R"({"user":{},"token":"t","refreshToken":"r"})", false},
      {R"({"user":{"id":"u1"},"refreshToken":"r"})", false},
      {R"({"user":{"id":"u1"},"token":"t"})", false},
      {R"({"user":{"id":"u1"},"token":"t","refreshToken":null})", false},
  };
  for (const Case& c : cases) {
    http->answer(200, c.body);
    auto session = redeem_ticket(client, " tk ");
    EXPECT_EQ(session.has_value(), c.ok) << c.body;
    // Only the first row is accepted, so its values can be written out here.
    if (session) {
      EXPECT_EQ(session->user_id, "u1");
      EXPECT_EQ(session->refresh_token, "any thing");
    }
  }
  EXPECT_EQ(http->sent.back().path, "/api/sso/client-session");
  EXPECT_EQ(http->sent.back().body, R"({"ticket":" tk "})");
}

TEST_F(RequestsTest, LogoutBodyOrderAndReplyIgnored) {
  logout_everywhere(client, "r\"t");  // JSON escaping of whatever is stored
  http->answer(500, std::nullopt);
  logout_everywhere(client, "tok");
  ASSERT_EQ(http->sent.size(), 2u);
  EXPECT_EQ(http->sent[0].path, "/api/auth/logout");
  // The comparison is on exact text, so the order of the members counts as well as the escaped
  // quote.
  EXPECT_EQ(http->sent[0].body, R"({"everywhere":true,"refreshToken":"r\"t"})");
  EXPECT_EQ(http->sent[1].reply_body, ReplyBody::Discard);
  EXPECT_FALSE(http->sent[1].authorization);
}

// Both replies carry a ticket that would pass, which shows that the status alone decides. The last
// case has no reply at all, and the transport's own error comes through unchanged.
TEST_F(RequestsTest, StatusMapping) {
  http->answer(401, R"({"ticket":"0123456789abcdef"})");
  EXPECT_EQ(mint_ticket(client, "a").error(), NetError::Refused);
  http->answer(503, R"({"ticket":"0123456789abcdef"})");
  EXPECT_EQ(mint_ticket(client, "a").error(), NetError::Unavailable);
  http->fail(NetError::Unavailable);
  EXPECT_EQ(redeem_ticket(client, "a").error(), NetError::Unavailable);
}

}  // namespace
}  // namespace tavro::shared_signin
