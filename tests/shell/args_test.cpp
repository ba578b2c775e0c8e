/*
 * Checks how command arguments are read out of a payload that is either JSON or raw bytes, down to
 * the exact error text. The helpers build the two payload kinds and the expected message, and each
 * test calls the readers with the command name `cmd`. The readers return an expected, which for
 * optional arguments holds an optional: an error, a value not given and a value are three separate
 * outcomes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <tavro/shell/args.hpp>

using tavro::shell::Payload;
using tavro::webview::Json;

namespace {

// Malformed text makes parse throw, so a typo in a test's JSON shows up as an exception and not as
// a rejected argument.
Payload json(const char* text) {
  return Json::parse(text);
}
// The contents do not matter to the expected errors, just that the payload is bytes and not JSON.
Payload bytes() {
  return std::vector<std::uint8_t>{1, 2, 3};
}

// The command name is fixed in the text, so callers have to pass "cmd" to the reader under test.
std::string invalid(const std::string& key, const std::string& detail) {
  return "invalid args `" + key + "` for command `cmd`: " + detail;
}

}  // namespace

TEST(Args, String) {
  struct Case {
    Payload payload;
    std::optional<std::string> value;
    std::string error;
  };
  const std::string missing = invalid("text", "command cmd missing required key text");
  // Strings come back untouched, spaces and emptiness included. Keys are case-sensitive, and a
  // payload that is not an object counts as lacking the key. A null under the key is different: it
  // is present with the wrong type, so the message changes.
  const Case cases[] = {
      {json(R"({"text":"  a b  "})"), "  a b  ", ""},
      {json(R"({"text":""})"), "", ""},
      {json(R"({"text":"x","other":1})"), "x", ""},
      {json(R"({})"), std::nullopt, missing},
      {json(R"({"Text":"x"})"), std::nullopt, missing},
      {json(R"(["text"])"), std::nullopt, missing},
      {json(R"("text")"), std::nullopt, missing},
      {json("null"), std::nullopt, missing},
      {json(R"({"text":null})"), std::nullopt, invalid("text", "invalid type: null, expected a string")},
      {json(R"({"text":12})"), std::nullopt,
       invalid("text", "invalid type: integer `12`, expected a string")},
      {json(R"({"text":[]})"), std::nullopt, invalid("text", "invalid type: sequence, expected a string")},
      {bytes(), std::nullopt,
       invalid("text", "command cmd expected a value for key text but the IPC call used a bytes payload")},
  };
  for (const auto& c : cases) {
    auto got = tavro::shell::arg_string(c.payload, "cmd", "text");
    // `value` selects the branch, so `error` is not looked at in rows that expect success.
    if (c.value) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(Args, OptionalStringAbsentAndNullAreNotGiven) {
  using tavro::shell::arg_optional_string;
  // The star unwraps the expected and leaves an optional to compare; an error here would not be a
  // nullopt.
  EXPECT_EQ(*arg_optional_string(json(R"({"lang":"fa-IR"})"), "cmd", "lang"), "fa-IR");
  // An empty string is a given value, distinct from the null and the missing key below.
  EXPECT_EQ(*arg_optional_string(json(R"({"lang":""})"), "cmd", "lang"), "");
  EXPECT_EQ(*arg_optional_string(json(R"({"lang":null})"), "cmd", "lang"), std::nullopt);
  EXPECT_EQ(*arg_optional_string(json(R"({})"), "cmd", "lang"), std::nullopt);
  // A payload that is not an object is simply not given here, whereas arg_string reports a missing
  // key for it.
  EXPECT_EQ(*arg_optional_string(json(R"([1])"), "cmd", "lang"), std::nullopt);
  EXPECT_EQ(arg_optional_string(json(R"({"lang":true})"), "cmd", "lang").error(),
            invalid("lang", "invalid type: boolean `true`, expected a string"));
  // Raw bytes fail even for an optional argument.
  EXPECT_EQ(
      arg_optional_string(bytes(), "cmd", "lang").error(),
      invalid("lang", "command cmd expected a value for key lang but the IPC call used a bytes payload"));
}

TEST(Args, Numbers) {
  using tavro::shell::arg_optional_float;
  using tavro::shell::arg_optional_number;
  EXPECT_EQ(*arg_optional_number(json(R"({"width":1024.5})"), "cmd", "width"), 1024.5);
  EXPECT_EQ(*arg_optional_number(json(R"({"width":-3})"), "cmd", "width"), -3.0);
  // The largest 64-bit unsigned value has no exact double; it rounds to 2^64, and so does the
  // literal on the other side.
  EXPECT_EQ(*arg_optional_number(json(R"({"width":18446744073709551615})"), "cmd", "width"),
            18446744073709551615.0);
  EXPECT_EQ(*arg_optional_number(json(R"({"width":null})"), "cmd", "width"), std::nullopt);
  EXPECT_EQ(arg_optional_number(json(R"({"width":"1"})"), "cmd", "width").error(),
            invalid("width", "invalid type: string \"1\", expected a number"));
  // rate is the nearest single-precision float, not the double narrowed later.
  EXPECT_EQ(*arg_optional_float(json(R"({"rate":1.065})"), "cmd", "rate"), 1.065f);
  EXPECT_EQ(*arg_optional_float(json(R"({"rate":2})"), "cmd", "rate"), 2.0f);
  // 1e300 is far beyond the largest float, about 3.4e38, and gives infinity with the matching
  // sign, not an error.
  EXPECT_EQ(*arg_optional_float(json(R"({"rate":1e300})"), "cmd", "rate"),
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(*arg_optional_float(json(R"({"rate":-1e300})"), "cmd", "rate"),
            -std::numeric_limits<float>::infinity());
  EXPECT_EQ(arg_optional_float(json(R"({"rate":"1.2"})"), "cmd", "rate").error(),
            invalid("rate", "invalid type: string \"1.2\", expected a number"));
}

TEST(Args, OptionalUnsigned) {
  using tavro::shell::arg_optional_unsigned;
  EXPECT_EQ(*arg_optional_unsigned(json(R"({"total":0})"), "cmd", "total"), 0u);
  // The whole 64-bit range must survive; going through a double would turn this value into 2^64.
  EXPECT_EQ(*arg_optional_unsigned(json(R"({"total":18446744073709551615})"), "cmd", "total"),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*arg_optional_unsigned(json(R"({"total":null})"), "cmd", "total"), std::nullopt);
  // A negative integer has the right type but a bad value, so its message says `invalid value`,
  // while the fraction below is an `invalid type`.
  EXPECT_EQ(arg_optional_unsigned(json(R"({"total":-1})"), "cmd", "total").error(),
            invalid("total", "invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(arg_optional_unsigned(json(R"({"total":1.5})"), "cmd", "total").error(),
            invalid("total", "invalid type: floating point `1.5`, expected u64"));
  // One past the largest is read as a float by the JSON reader and refused.
  EXPECT_FALSE(arg_optional_unsigned(json(R"({"total":18446744073709551616})"), "cmd", "total"));
  // Digits inside a string are not converted to a number.
  EXPECT_FALSE(arg_optional_unsigned(json(R"({"total":"5"})"), "cmd", "total"));
}
