/*
 * Checks how scripts and pages are read from the control API's JSON and written back. Reading
 * returns either a value or an error text naming the member at fault, so tests look at the result
 * before using it. Defaults, repeated headers and invalid text in recorded bodies are covered too.
 */
#include "tavro/platform_double/types.hpp"

#include <gtest/gtest.h>

namespace tavro::platform_double {
namespace {

using nlohmann::json;

TEST(DoubleScript, ReadsEveryMember) {
  auto script = script_from_json(json::parse(R"({
    "path": "/api/auth/refresh", "method": "POST", "status": 401, "body": "{\"error\":\"x\"}",
    "content_type": "text/plain", "headers": {"Set-Cookie": ["a=1", "b=2"], "X-One": "1"},
    "delay_ms": 250, "slow": {"bytes": 3, "interval_ms": 40}, "once": true})"));
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->path, "/api/auth/refresh");
  EXPECT_EQ(script->method, "POST");
  EXPECT_EQ(script->status, 401);
  EXPECT_EQ(script->body, R"({"error":"x"})");
  EXPECT_EQ(script->content_type, "text/plain");
  // Headers are a list of pairs, not a map. An array value in the JSON becomes one entry per
  // element, which lets a reply set two cookies.
  EXPECT_EQ(script->headers, (Headers{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-One", "1"}}));
  EXPECT_EQ(script->delay_ms, 250);
  ASSERT_TRUE(script->slow);
  EXPECT_EQ(script->slow->bytes, 3u);
  EXPECT_EQ(script->slow->interval_ms, 40);
  EXPECT_EQ(script->persistence, Persistence::once);
  // What the control API hands back reads back the same.
  auto again = script_from_json(to_json(*script));
  ASSERT_TRUE(again) << again.error();
  // Compares the JSON forms, so a member lost or altered on the second reading shows up as a
  // difference.
  EXPECT_EQ(to_json(*again), to_json(*script));
}

TEST(DoubleScript, DefaultsToASticky200JsonAnswer) {
  // The path is the one member that has to be given.
  auto script = script_from_json(json{{"path", "/x"}});
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->method, "");
  EXPECT_EQ(script->content_type, "application/json");
  EXPECT_EQ(script->persistence, Persistence::sticky);
  EXPECT_FALSE(script->slow);
}

TEST(DoubleScript, RefusesMalformedScriptsWithAReason) {
  // The exact error text is compared, so rewording a message means changing this table. Statuses
  // 99 and 600 sit just outside the 100 to 599 range, and a slow body of 0 bytes per piece would
  // never finish.
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {R"([])", "script: not an object"},
      {R"({})", "path: must begin with '/'"},
      {R"({"path": "api"})", "path: must begin with '/'"},
      {R"({"path": 3})", "path: not a string"},
      {R"({"path": "/a", "status": 99})", "status: out of range"},
      {R"({"path": "/a", "status": 600})", "status: out of range"},
      {R"({"path": "/a", "status": "200"})", "status: not an integer"},
      {R"({"path": "/a", "delay_ms": -1})", "delay_ms: negative"},
      {R"({"path": "/a", "once": 1})", "once: not a boolean"},
      {R"({"path": "/a", "slow": {"bytes": 0}})", "slow: bytes >= 1 and interval_ms >= 0"},
      {R"({"path": "/a", "slow": 5})", "slow: not an object"},
      {R"({"path": "/a", "headers": {"X": 1}})", "headers: values must be strings"},
      {R"({"path": "/a", "headers": [["X"]]})", "headers: pairs must be [name, value]"},
      {R"({"path": "/a", "headers": "X: 1"})", "headers: not an object or array"},
  };
  for (const auto& c : cases) {
    auto script = script_from_json(json::parse(c.script));
    ASSERT_FALSE(script) << c.script;
    EXPECT_EQ(script.error(), c.error) << c.script;
  }
}

TEST(DoublePage, NeedsAnAbsolutePathAndKeepsHeadersInOrder) {
  EXPECT_FALSE(page_from_json(json{{"path", "x"}}));
  // Headers given as an array of pairs can repeat a name and keep their order, which an object
  // with one value per name cannot do.
  auto page =
      page_from_json(json::parse(R"({"path": "/p", "body": "<p>", "headers": [["A", "1"], ["A", "2"]]})"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->headers, (Headers{{"A", "1"}, {"A", "2"}}));
}

TEST(DoubleJson, InvalidUtf8IsReplacedNotThrown) {
  RecordedRequest request;
  // Neither byte can occur in UTF-8. The JSON library throws on such text by default when it
  // writes, so a recorded binary body could otherwise break the reply that lists it.
  request.body = "\xff\xfe";
  std::string text;
  EXPECT_NO_THROW(text = dump(to_json(request)));
  // These three bytes are U+FFFD, the replacement character.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace tavro::platform_double
