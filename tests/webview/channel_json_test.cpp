/*
 * Compares parse_arguments with the JSON library on texts both must take, then pins down where the
 * two part: lone surrogates, nesting, size and numbers too large for a double. library() gives the
 * reference value and same() compares it with the reader's, types included. The remaining tests
 * need no reference, as they hold fixed values or fixed error texts. read_json_string, which reads
 * one string at the start of a longer text, is tested apart from parse_arguments.
 */
#include "src/webview/channel_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavro::webview {
namespace {

// Equal values of equal types all the way down (the library's == takes 1,
// 1u and 1.0 for one another).
bool same(const Json& a, const Json& b) {
  // Equal sizes are what lets the loops below advance both sides together: they test only a's end,
  // so a shorter b would be read past its end.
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
  // Only scalars get here, and their types are already known to be equal, so 1 and 1.0 have been
  // told apart before this comparison.
  return a == b;
}

// With exceptions turned off, the library marks a failed parse as discarded instead of throwing.
// That mark becomes an empty optional here, so that a refusal cannot pass for a JSON null.
std::optional<Json> library(std::string_view text) {
  Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

TEST(ArgumentsJson, ReadsWhatTheLibraryReads) {
  const std::string long_text(1 << 20, 'x');
  // The long integers sit on both sides of the 64-bit limits: 18446744073709551615 still fits an
  // unsigned integer, while one more has to become a double, as does -9223372036854775809 on the
  // negative side. A repeated key must end with the value the library keeps.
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
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
      "1e-400",
      "-1e-400",
  };
  for (const auto& text : cases) {
    auto expected = library(text);
    // Asserted first, because the comparison below reads through the optional. Messages are cut to
    // 80 characters since one case is over a mebibyte long.
    ASSERT_TRUE(expected) << text.substr(0, 80);
    auto got = parse_arguments(text);
    ASSERT_TRUE(got) << text.substr(0, 80) << ": " << got.error();
    EXPECT_TRUE(same(*got, *expected)) << text.substr(0, 80) << " -> " << got->dump().substr(0, 80);
  }
}

// Where the reader differs from the library on purpose.
TEST(ArgumentsJson, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {R"("\ud800")", fffd},
      {R"("\udc00")", fffd},
      {R"("a\ud83d")", "a" + fffd},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800x")", fffd + "x"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xf0\x9f\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [text, expected] : cases) {
    auto got = parse_arguments(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, expected) << text;
    // The same literal as an object key, since names must be repaired just as values are.
    auto key = parse_arguments("{" + text + ":1}");
    ASSERT_TRUE(key) << text;
    EXPECT_TRUE(key->contains(expected)) << text;
  }
}

TEST(ArgumentsJson, NestingAndSizeAreBounded) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) +
           std::string(static_cast<std::size_t>(depth), close);
  };
  EXPECT_TRUE(parse_arguments(nested(kMaxJsonDepth, '[', ']')));
  std::string objects;
  for (int i = 0; i < kMaxJsonDepth; ++i) objects += "{\"k\":";
  EXPECT_TRUE(parse_arguments(objects + "1" + std::string(kMaxJsonDepth, '}')));
  // Arrays and objects count towards one depth: an object around kMaxJsonDepth arrays is one level
  // too many. The 100000 brackets that never close must give the depth error and not the malformed
  // one, so the bound has to apply on the way down.
  for (const std::string& deep :
       {nested(kMaxJsonDepth + 1, '[', ']'), "{\"k\":" + nested(kMaxJsonDepth, '[', ']') + "}",
        std::string(100000, '['), nested(1000000, '[', ']')}) {
    auto got = parse_arguments(deep);
    ASSERT_FALSE(got) << deep.size();
    EXPECT_EQ(got.error(),
              "JSON arguments may nest at most " + std::to_string(kMaxJsonDepth) + " levels deep");
  }
  // The text's length in bytes of UTF-8, as the relay passes it on.
  std::string at_limit = "\"" + std::string(kMaxJsonArgumentBytes - 2, 'x') + "\"";
  auto taken = parse_arguments(at_limit);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->get_ref<const std::string&>().size(), kMaxJsonArgumentBytes - 2);
  at_limit.insert(1, "x");
  auto refused = parse_arguments(at_limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "JSON arguments are limited to " + std::to_string(kMaxJsonArgumentBytes) + " bytes");
}

TEST(ArgumentsJson, StringAtTheStartKeepsItsWholeLength) {
  auto got = read_json_string(R"("tts_stop\u0000junk")"
                              "\n{}");
  ASSERT_TRUE(got);
  // The length is given because a plain literal would end at the NUL: 8 characters, the NUL and 4
  // more make 13.
  EXPECT_EQ(got->first, std::string("tts_stop\0junk", 13));
  EXPECT_EQ(got->second, "\n{}");
  EXPECT_FALSE(read_json_string("tts_stop\n{}"));
  EXPECT_FALSE(read_json_string(R"("open)"));
}

// What is no JSON at all, numbers too large for a double, and a byte order
// mark (JSON.stringify never writes one) are refused alike.
TEST(ArgumentsJson, RefusesWhatIsNoJson) {
  // The last two cases carry explicit lengths so that their NUL bytes belong to the text. The byte
  // sequences cover stray, overlong, truncated, surrogate and out-of-range UTF-8.
  const std::string cases[] = {
      "1e400",
      "-1e400",
      "\xef\xbb\xbf{}",
      "{}\xef\xbb\xbf",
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
      "\"\\ud800\\u12g4\"",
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
    auto got = parse_arguments(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), "malformed command message") << text;
  }
}

}  // namespace
}  // namespace tavro::webview
