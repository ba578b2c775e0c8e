// The pure rules of the self-update: installer names, base64, percent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/shell/update/pieces.hpp"

using tavro::shell::decode_base64;
using tavro::shell::progress_percent;
using tavro::shell::sanitize_installer_name;

namespace {

struct NameCase {
  std::string filename;
  std::string expected;  // the name, or the error text
  bool accepted;
};

class InstallerName : public testing::TestWithParam<NameCase> {};

TEST_P(InstallerName, FollowsTheNameRules) {
  const NameCase& c = GetParam();
  auto name = sanitize_installer_name(c.filename);
  if (c.accepted) {
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, c.expected);
  } else {
    ASSERT_FALSE(name.has_value()) << *name;
    EXPECT_EQ(name.error(), c.expected);
  }
}

// With ".exe" this makes 128 characters, the longest name accepted; one more "a" makes 129 and is
// refused.
const std::string k124(124, 'a');

// Both slashes separate, and only the text after the last one counts, so "setup.exe/" leaves
// nothing and is a bad name. Characters outside the allowed set are dropped, not refused: the
// Arabic name with ".exe" fails for its kind, without it for being empty. The length is taken
// after the cut, so ten thousand slashes before "ok.deb" do no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerName,
    testing::Values(
        NameCase{"../../x/Setup 2.0.EXE.", "Setup2.0.EXE", true},
        NameCase{"dl\\setup.msi", "setup.msi", true}, NameCase{"a/b\\c/tool.AppImage", "tool.AppImage", true},
        NameCase{"pkg_1-2.deb", "pkg_1-2.deb", true}, NameCase{"..setup.exe..", "setup.exe", true},
        NameCase{"se\ttup\x01.exe", "setup.exe", true},
        NameCase{std::string("set\0up.exe", 10), "setup.exe", true},
        NameCase{"/tmp/../../etc/passwd.deb", "passwd.deb", true},
        NameCase{".exe", "unsupported installer kind", false},
        NameCase{"setup.tar.gz", "unsupported installer kind", false},
        NameCase{"\xd9\x86\xd8\xb5\xd8\xa8.exe", "unsupported installer kind", false},
        NameCase{"setup.exe/", "bad installer name", false}, NameCase{"...", "bad installer name", false},
        NameCase{"", "bad installer name", false},
        NameCase{"\xd9\x86\xd8\xb5\xd8\xa8", "bad installer name", false},
        NameCase{k124 + ".exe", k124 + ".exe", true}, NameCase{k124 + "a.exe", "bad installer name", false},
        NameCase{std::string(10000, 'x') + ".exe", "bad installer name", false},
        NameCase{"x/" + std::string(10000, '/') + "ok.deb", "ok.deb", true}));

struct Base64Case {
  std::string text;
  std::vector<std::uint8_t> bytes;
  // Accepted cases leave this out; refused ones give empty bytes, which are not compared.
  bool ok = true;
};

class Base64 : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64, DecodesAsTheRulesRead) {
  const Base64Case& c = GetParam();
  auto bytes = decode_base64(c.text);
  if (c.ok) {
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, c.bytes);
  } else {
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), "bad base64");
  }
}

// The first "=" ends the text, so "QQ==garbage!" is accepted and "=QUJD" gives nothing. Space,
// tab, CR and LF are skipped, but a vertical tab or a NUL is an error, as are "-" and "_" of the
// URL alphabet. In "QR==" the twelve bits 010000 010001 give 0x41, and the last four are dropped.
// The longer texts put a space, padding or a bad character after whole groups of four.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64,
    testing::Values(Base64Case{"QUJD", {'A', 'B', 'C'}}, Base64Case{"RA==", {'D'}},
                    Base64Case{"QQ==garbage!", {0x41}}, Base64Case{"QQ", {0x41}}, Base64Case{"Q", {}},
                    Base64Case{"Q Q\r\n", {0x41}}, Base64Case{"\tQ\nU\rJ D", {'A', 'B', 'C'}},
                    Base64Case{"", {}}, Base64Case{"QR==", {0x41}},  // dropped bits not checked
                    Base64Case{"QUI", {'A', 'B'}}, Base64Case{"=QUJD", {}},
                    Base64Case{"+/+/", {0xfb, 0xff, 0xbf}}, Base64Case{"QQ-", {}, false},
                    Base64Case{"QQ_", {}, false}, Base64Case{"QQ\v", {}, false},
                    Base64Case{std::string("Q\0Q", 3), {}, false}, Base64Case{"\xc3\xa9QQ", {}, false},
                    // Whole groups, then one broken by white space, then whole again.
                    Base64Case{"QUJDQU JDQUJDRA", {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'D'}},
                    Base64Case{"QUJDQUJDQQ==QUJD", {'A', 'B', 'C', 'A', 'B', 'C', 'A'}},
                    Base64Case{"QUJDQUJDQUJ-QUJD", {}, false},
                    Base64Case{"QUJDQUJDQUJ", {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B'}}));

TEST(Base64, ReservesOnceForTheLargestResult) {
  std::string text(4 * 1000, 'A');
  auto bytes = decode_base64(text);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 3000u);
  // Room for one group more than the 1000 decoded: 3 * 1001 = 3003. A vector grown by doubling
  // from one byte would end at 4096 instead.
  EXPECT_EQ(bytes->capacity(), 3003u);
}

struct PercentCase {
  std::uint64_t received, total;
  std::int32_t percent;
};

TEST(ProgressPercent, RoundsHalvesAwayFromZeroAndCaps) {
  // Halves go up: 1/200 is 0.5 and gives 1, 1/8 is 12.5 and gives 13, while 1/400 is 0.25 and
  // gives 0. So 199/200 already shows 100, which therefore does not prove that a download is
  // complete. A zero total gives -1 even with bytes received, and the ~0ull cases would overflow
  // 64 bits if multiplied by 100 first.
  const PercentCase cases[] = {
      {0, 0, -1}, {5, 0, -1},  {1, 200, 1},     {2, 3, 67},      {1, 1000, 0},
      {1, 3, 33}, {3, 200, 2}, {200, 200, 100}, {201, 200, 100}, {~0ull, 1, 100},
      {0, 7, 0},  {1, 8, 13},  {199, 200, 100}, {1, 400, 0},     {0, ~0ull, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(ProgressEvent, IsCompactJsonInTheOrderReceivedTotalPercent) {
  using tavro::shell::update_progress_json;
  // Compared as text, so the order of the keys and the absence of spaces are part of what is
  // checked.
  EXPECT_EQ(update_progress_json({1048576, 4194304, 25}),
            R"({"received":1048576,"total":4194304,"percent":25})");
  EXPECT_EQ(update_progress_json({7, 0, -1}), R"({"received":7,"total":0,"percent":-1})");
  // The largest 64-bit value must be printed digit by digit; passing through a double would round
  // it.
  EXPECT_EQ(update_progress_json({~0ull, ~0ull, 100}),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

}  // namespace
