/*
 * Checks the text form of a SharedRecord in both directions and the rules for its fields. Two
 * tables drive most of it: one feeds texts to parse_shared_record and compares the whole result,
 * the other sends an id and a token through new_, is_valid_record and a write-and-read round,
 * which must all agree. Single tests cover the exact written text, a foreign version number and
 * the millisecond clock that stamps new records.
 */
#include <gtest/gtest.h>

#include <string>
#include <tavro/shared_signin/record.hpp>

namespace tavro::shared_signin {
namespace {

// Sixteen characters, the shortest token the rules accept, so a case that uses it can fail only
// for the reason it is named after.
const std::string token16 = "abcdefghijklmnop";
// Holds each punctuation mark a token may contain. None of them is escaped in the written form,
// not even the slash.
const std::string good_token = "Rt-0123456789abcdef+/=_.~";

// Compares the exact text, because a parser would hide a change of key order or added white space.
TEST(SharedRecordText, WrittenFormIsCompactWithKeysInOrder) {
  SharedRecord record{1, "user_42", good_token, 1700000000123};
  EXPECT_EQ(
      record.to_json(),
      R"({"v":1,"user_id":"user_42","refresh_token":"Rt-0123456789abcdef+/=_.~","updated_at":1700000000123})");
  // A negative time is written as it is; the range of `updated_at` is not limited to times after
  // 1970.
  record.updated_at = -5;
  EXPECT_EQ(record.to_json(),
            R"({"v":1,"user_id":"user_42","refresh_token":"Rt-0123456789abcdef+/=_.~","updated_at":-5})");
}

// The comparison includes `updated_at`, which new_ takes from the clock, so the time must survive
// the round as well.
TEST(SharedRecordText, WrittenFormReadsBackEqual) {
  const auto record = SharedRecord::new_("u", token16);
  ASSERT_TRUE(record);
  EXPECT_EQ(parse_shared_record(record->to_json()), record);
}

// `name` becomes part of the gtest name and so may hold only letters, digits and underscores. An
// empty `expected` means that the text must be refused.
struct ReadCase {
  const char* name;
  std::string text;
  std::optional<SharedRecord> expected;
};

// The version is fixed at 1, since no other version is ever read back.
SharedRecord rec(std::string id, std::string token, std::int64_t at) {
  return SharedRecord{1, id, token, at};
}

class SharedRecordRead : public testing::TestWithParam<ReadCase> {};

TEST_P(SharedRecordRead, GivesTheRecordOrNone) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(parse_shared_record(c.text), c.expected) << c.text;
}

// The token with its JSON quotes, ready to be spliced between raw strings. It must stay below
// `token16`, as globals in one file are initialised in order.
const std::string T = "\"" + token16 + "\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedRecordRead,
    testing::Values(
        ReadCase{"object", R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":7})",
                 rec("u1", token16, 7)},
        ReadCase{"other_order", R"({"updated_at":7,"refresh_token":)" + T + R"(,"user_id":"u1","v":1})",
                 rec("u1", token16, 7)},
        ReadCase{
            "extra_keys_skipped",
            R"({"x":{"v":2,"a":[1,{"user_id":3}]},"v":1,"y":[[],{}],"user_id":"u1","z":null,"refresh_token":)" +
                T + R"(,"updated_at":7,"w":1.5e3})",
            rec("u1", token16, 7)},
        ReadCase{"unknown_key_twice_ok", R"({"x":1,"x":2,"v":1,"user_id":"u1","refresh_token":)" + T + "}",
                 rec("u1", token16, 0)},
        ReadCase{"updated_at_missing", R"({"v":1,"user_id":"u1","refresh_token":)" + T + "}",
                 rec("u1", token16, 0)},
        ReadCase{"array_three", R"([1,"u1",)" + T + "]", rec("u1", token16, 0)},
        ReadCase{"array_four", R"([1,"u1",)" + T + ",-9]", rec("u1", token16, -9)},
        ReadCase{"array_five", R"([1,"u1",)" + T + ",9,9]", std::nullopt},
        ReadCase{"array_two", R"([1,"u1"])", std::nullopt},
        ReadCase{"array_nested", R"([1,"u1",)" + T + ",[9]]", std::nullopt},
        ReadCase{"no_refresh_token", R"({"v":1,"user_id":"u1","updated_at":7})", std::nullopt},
        ReadCase{"no_v", R"({"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"user_id_twice_equal", R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":)" + T + "}",
                 std::nullopt},
        ReadCase{"v_twice", R"({"v":1,"v":1,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"updated_at_twice",
                 R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":1,"updated_at":1})",
                 std::nullopt},
        ReadCase{"v_2", R"({"v":2,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"v_float", R"({"v":1.0,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"v_exponent", R"({"v":1e0,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"v_string", R"({"v":"1","user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"v_256", R"({"v":256,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"v_null", R"({"v":null,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"user_id_number", R"({"v":1,"user_id":5,"refresh_token":)" + T + "}", std::nullopt},
        ReadCase{"updated_at_fraction",
                 R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":1.5})", std::nullopt},
        ReadCase{"updated_at_too_big",
                 R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":9223372036854775808})",
                 std::nullopt},
        ReadCase{"updated_at_max",
                 R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":9223372036854775807})",
                 rec("u1", token16, INT64_MAX)},
        ReadCase{"updated_at_min",
                 R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":-9223372036854775808})",
                 rec("u1", token16, INT64_MIN)},
        ReadCase{"updated_at_null",
                 R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":null})", std::nullopt},
        ReadCase{"white_space_around", " \t\r\n[1,\"u1\"," + T + "] \n", rec("u1", token16, 0)},
        ReadCase{"trailing_character", "[1,\"u1\"," + T + "] x", std::nullopt},
        ReadCase{"two_values", "[1,\"u1\"," + T + "][]", std::nullopt},
        ReadCase{"no_break_space_around", "\xC2\xA0[1,\"u1\"," + T + "]", std::nullopt},
        // A byte-order mark is no white space: not before, after or between tokens.
        ReadCase{"byte_order_mark_before", "\xEF\xBB\xBF[1,\"u1\"," + T + "]", std::nullopt},
        ReadCase{"byte_order_mark_after_space", " \xEF\xBB\xBF[1,\"u1\"," + T + "]", std::nullopt},
        ReadCase{"byte_order_mark_after", "[1,\"u1\"," + T + "]\xEF\xBB\xBF", std::nullopt},
        ReadCase{"byte_order_mark_between", "[1,\xEF\xBB\xBF\"u1\"," + T + "]", std::nullopt},
        ReadCase{"byte_order_mark_in_skipped_text",
                 "{\"x\":\"\xEF\xBB\xBF\",\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + "}",
                 rec("u1", token16, 0)},
        ReadCase{"escapes_decoded", R"([1,"u\u0031",")" + std::string("abcdefghijklmno\\u0070") + "\"]",
                 rec("u1", token16, 0)},
        ReadCase{"escape_to_space_invalid", R"([1,"u\u0020",)" + T + "]", std::nullopt},
        ReadCase{"scalar", "1", std::nullopt}, ReadCase{"empty", "", std::nullopt},
        ReadCase{"truncated", "[1,\"u1\"," + T, std::nullopt}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// One id and token pair with a single verdict, which holds for making, checking and reading a
// record.
struct RuleCase {
  const char* name;
  std::string user_id;
  std::string token;
  bool valid;
};

class SharedRecordRules : public testing::TestWithParam<RuleCase> {};

TEST_P(SharedRecordRules, NewAndReadAgree) {
  const RuleCase& c = GetParam();
  const auto made = SharedRecord::new_(c.user_id, c.token);
  EXPECT_EQ(made.has_value(), c.valid);
  // Filled in directly, past the checks in new_, so that a bad value really gets into the written
  // text and the parser has to refuse it by itself.
  SharedRecord stored{1, c.user_id, c.token, 3};
  EXPECT_EQ(is_valid_record(stored), c.valid);
  EXPECT_EQ(parse_shared_record(stored.to_json()).has_value(), c.valid);
  // A refused pair gives no record to look into; an accepted one must keep both strings unchanged.
  if (made) {
    EXPECT_EQ(made->v, 1);
    EXPECT_EQ(made->user_id, c.user_id);
    EXPECT_EQ(made->refresh_token, c.token);
  }
}

// Both ends of each length are probed: 64 characters pass for an id and 65 do not, a token needs
// 16 to 4096. The tokens with a bad character are longer than 16, so their length cannot be the
// reason for the refusal. A percent sign and a full stop show that the two alphabets differ from
// what a URL or a file name would allow.
INSTANTIATE_TEST_SUITE_P(Cases, SharedRecordRules,
                         testing::Values(RuleCase{"id_64", std::string(64, 'a'), token16, true},
                                         RuleCase{"id_65", std::string(65, 'a'), token16, false},
                                         RuleCase{"id_empty", "", token16, false},
                                         RuleCase{"id_full_stop", "a.b", token16, false},
                                         RuleCase{"id_dash_underscore", "A-z_09", token16, true},
                                         RuleCase{"token_15", "u", std::string(15, 'x'), false},
                                         RuleCase{"token_16", "u", std::string(16, 'x'), true},
                                         RuleCase{"token_4096", "u", std::string(4096, 'x'), true},
                                         RuleCase{"token_4097", "u", std::string(4097, 'x'), false},
                                         RuleCase{"token_space", "u", token16 + " ", false},
                                         RuleCase{"token_percent", "u", token16 + "%", false},
                                         RuleCase{"token_non_ascii", "u", token16 + "\xC3\xA9", false},
                                         RuleCase{"token_line_feed", "u", token16 + "\n", false},
                                         RuleCase{"token_all_marks", "u", "+-./=_~abcXYZ0189", true}),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.name);
                         });

// All other fields are valid here, so the version alone makes both the check and the parser
// refuse.
TEST(SharedRecordText, OtherVersionIsNoRecord) {
  SharedRecord record{2, "u1", token16, 0};
  EXPECT_FALSE(is_valid_record(record));
  EXPECT_FALSE(parse_shared_record(record.to_json()));
}

TEST(UnixMillis, TruncatesAndClampsBefore1970) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // 1,999,999,900 ns are 1999.9999 ms; rounding would give 2000, cutting off gives 1999. The cast
  // is needed because the system clock may tick in units coarser than a nanosecond.
  EXPECT_EQ(unix_millis_at(epoch + duration_cast<system_clock::duration>(nanoseconds(1'999'999'900))), 1999);
  // One second before the epoch would be -1000 and is raised to 0.
  EXPECT_EQ(unix_millis_at(epoch - seconds(1)), 0);
  EXPECT_EQ(unix_millis_at(epoch), 0);
  const auto now = unix_millis_now();
  // Catches a wrong unit: the present time in seconds has only ten digits and would stay far below
  // this bound.
  EXPECT_GT(now, 1'600'000'000'000);
}

TEST(SharedRecordNew, StampsNow) {
  // The two readings enclose the call, so the stamp can be checked without knowing the exact
  // millisecond.
  const auto before = unix_millis_now();
  const auto record = SharedRecord::new_("u", token16);
  ASSERT_TRUE(record);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, unix_millis_now());
}

}  // namespace
}  // namespace tavro::shared_signin
