#include "../../src/webview/channel_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavro::webview {
namespace {

// Equal values of equal types all the way down (the library's == takes 1,
// 1u and 1.0 for one another).
bool same(const Json& a, const Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::optional<Json> library(std::string_view text) {
  Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

TEST(ArgumentsJson, ReadsWhatTheLibraryReads) {
  const std::string long_text(1 << 20, 'x');
  const std::string cases[] = {
      "{}",
      "[]",
      "null",
      "true",
      "false",
      "0",
      "-0",
      "7",
      "-7",
      "1.5",
      "-0.0",
      "1e3",
      "1E+3",
      "2.5e-3",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "0.1",
      "5e-324",
      "1.7976931348623157e308",
      R"({"a":[1,"x",{"b":null}],"u":"é☃","n":1.5})",
      " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
      R"({"k":1,"k":2})",
      R"({"k":{"deep":1},"k":[2]})",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000\u00e9\u2603")",
      R"("\ud83d\ude00 \uD83D\uDE00")",
      "\"\xf0\x9f\x98\x80 \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf\"",
      "{\"pad\":\"" + long_text + "\"}",
      "[" + std::string(200, '[') + std::string(200, ']') + "]",
  };
  for (const auto& text : cases) {
    auto expected = library(text);
    ASSERT_TRUE(expected) << text.substr(0, 80);
    auto quick = parse_json_quick(text);
    ASSERT_TRUE(quick) << text.substr(0, 80);
    EXPECT_TRUE(same(*quick, *expected)) << text.substr(0, 80) << " -> " << quick->dump().substr(0, 80);
    auto got = parse_arguments(text);
    ASSERT_TRUE(got);
    EXPECT_TRUE(same(*got, *expected)) << text.substr(0, 80);
  }
}

// What the quick reader leaves to the library, and what is no JSON at all:
// either way the answer is the library's.
TEST(ArgumentsJson, LeavesTheRestToTheLibrary) {
  const std::string cases[] = {
      // The library's to judge: deep nesting, numbers out of range, a byte order mark.
      std::string(300, '[') + std::string(300, ']'),
      "1e400",
      "-1e400",
      "1e-400",
      "\xef\xbb\xbf{}",
      // Not JSON.
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "01",
      "-",
      "+1",
      "1.",
      ".5",
      "1e",
      "1e+",
      "0x10",
      "tru",
      "nulls",
      "NaN",
      "Infinity",
      "'a'",
      "\"a",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\ud800x\"",
      "\"a\x01\"",
      "\"\x80\"",
      "\"\xc0\xaf\"",
      "\"\xc1\xbf\"",
      "\"\xe0\x80\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf0\x80\x80\xaf\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"",
      "\"\xe2\x98\"",
      "\"\xe2\x98",
      "{} {}",
      "[1]x",
      std::string("\"a\0b\"", 5),
      std::string("[1]\0", 4),
  };
  for (const auto& text : cases) {
    auto expected = library(text);
    auto quick = parse_json_quick(text);
    if (quick) {
      ADD_FAILURE() << "the quick reader took " << text;
      continue;
    }
    auto got = parse_arguments(text);
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (got) {
      EXPECT_TRUE(same(*got, *expected)) << text;
    }
  }
  // The library reads deep nesting the quick reader leaves.
  EXPECT_TRUE(parse_arguments(std::string(300, '[') + std::string(300, ']')));
}

}  // namespace
}  // namespace tavro::webview
