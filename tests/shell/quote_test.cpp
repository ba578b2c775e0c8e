/*
 * Checks quote_for_script from two sides: the exact literal it writes, and what JavaScriptCore
 * reads when it evaluates that literal. The table covers valid UTF-8, where the engine must give
 * back the same text. Broken UTF-8 has a test of its own, because there the result differs from
 * the input by design.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tavro/shell/quote.hpp>

#include "jsc_eval.hpp"

namespace tavro::shell {
namespace {

using namespace std::string_literals;

using testing_support::evaluate_literal;

struct QuoteCase {
  std::string text;
  std::string literal;
};

class QuoteTable : public testing::TestWithParam<QuoteCase> {};

// Sloppy and strict code are both tried because strict code rejects some escapes that sloppy code
// accepts. Comparing std::string values also covers text after a NUL.
TEST_P(QuoteTable, WritesTheEscapeTableAndReadsBackExactly) {
  const auto& [text, literal] = GetParam();
  EXPECT_EQ(quote_for_script(text), literal);
  EXPECT_EQ(evaluate_literal(literal, false), text);
  EXPECT_EQ(evaluate_literal(literal, true), text);
}

// The s suffix keeps the length of text holding a NUL; a plain literal would end there. "\0" and
// "7" are joined at run time because C++ would read them together as one octal escape. Test names
// use the index, since the texts contain characters that gtest does not allow in names.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTable,
    testing::Values(QuoteCase{"", R"("")"},
                    QuoteCase{"https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26",
                              R"("https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26")"},
                    QuoteCase{R"(a"b\c)", R"("a\"b\\c")"}, QuoteCase{"it's a space", R"("it's a space")"},
                    QuoteCase{"\t\r\n", R"("\t\r\n")"}, QuoteCase{"a\0b"s, R"("a\0b")"},
                    // "\0" before a digit would be a legacy octal escape (an error in strict code).
                    QuoteCase{"\0"s + "7", R"("\u{0}7")"},
                    QuoteCase{"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
                    QuoteCase{"e\u0301", R"("e\u{301}")"},               // combining acute: Grapheme_Extend
                    QuoteCase{"\u064B", R"("\u{64b}")"},                 // Arabic fathatan: Grapheme_Extend
                    QuoteCase{"a\u00A0b", R"("a\u{a0}b")"},              // Zs other than the space
                    QuoteCase{"\u3000", R"("\u{3000}")"},                // ideographic space, Zs
                    QuoteCase{"\u2028\u2029", R"("\u{2028}\u{2029}")"},  // Zl, Zp
                    QuoteCase{"\u200C\uFEFF", R"("\u{200c}\u{feff}")"},  // Cf
                    QuoteCase{"\uE000", R"("\u{e000}")"},                // Co
                    QuoteCase{"\u0378", R"("\u{378}")"},                 // Cn
                    QuoteCase{"\U0001F4E1 \u0631\u0648\u0628\u0627\u062A\u06CC\u06A9",
                              "\"\U0001F4E1 \u0631\u0648\u0628\u0627\u062A\u06CC\u06A9\""},
                    QuoteCase{"</script><b>", R"("</script><b>")"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return "case" + std::to_string(info.index); });

TEST(QuoteForScript, BrokenUtf8BecomesReplacementCharacters) {
  // 0xFF can never begin a sequence, and 0xC3 lacks the byte that should follow it. Each is
  // replaced separately, giving two replacement characters.
  auto literal = quote_for_script("a\xff\xc3");
  EXPECT_EQ(literal, "\"a\uFFFD\uFFFD\"");
  EXPECT_EQ(evaluate_literal(literal, true), "a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace tavro::shell
