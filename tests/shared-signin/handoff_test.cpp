/*
 * Checks the text work behind handing a signed-in session to a browser page. An address is cut
 * down to a path on its own origin, that path and the ticket are percent-encoded, and both go into
 * one address as query values. Helpers for UTF-8 checking and trimming are tested at the end.
 */
#include <gtest/gtest.h>

#include <tavro/shared_signin/handoff.hpp>
#include <tavro/shared_signin/text.hpp>

namespace tavro::shared_signin {
namespace {

struct PathCase {
  std::string address;
  std::string path;
};

class ReturnPath : public testing::TestWithParam<PathCase> {};

TEST_P(ReturnPath, KeepsPathQueryAndFragment) {
  EXPECT_EQ(return_path(GetParam().address), GetParam().path);
}

// Everything before the first "/", "?" or "#" after the scheme is dropped, and a "/" is added when
// the rest lacks one. Leading slashes shrink to one, since "//other/x" would name another host,
// but slashes inside the query stay as they are. Without a scheme "a/b" gives "/b", because "a"
// stands where the host would be.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnPath,
    testing::Values(PathCase{"https://app.tavro.io/app/robotics?standalone=1&sv=1.0.0.26",
                             "/app/robotics?standalone=1&sv=1.0.0.26"},
                    PathCase{"https://app.tavro.io", "/"}, PathCase{"https://app.tavro.io?x=1", "/?x=1"},
                    PathCase{"https://app.tavro.io#top", "/#top"},
                    PathCase{"https://app.tavro.io//other/x", "/other/x"},
                    PathCase{"https://app.tavro.io///x", "/x"},
                    PathCase{"  https://app.tavro.io/a?b#c \n", "/a?b#c"},
                    PathCase{"\xE2\x80\x83https://app.tavro.io/a\xE3\x80\x80", "/a"},
                    PathCase{"https://app.tavro.io/x?to=https://evil.test/y", "/x?to=https://evil.test/y"},
                    PathCase{"/a/b", "/a/b"}, PathCase{"a/b", "/b"}, PathCase{"ab", "/"}, PathCase{"", "/"},
                    PathCase{"//", "/"}, PathCase{"https://h?//x", "/?//x"}));

struct EncodeCase {
  std::string text;
  std::string encoded;
};

class PercentEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncode, EscapesAllButUnreserved) {
  EXPECT_EQ(percent_encode(GetParam().text), GetParam().encoded);
}

// Escapes work on bytes, so the two-byte é gives two escapes. The case with a zero byte passes its
// length, as the literal would otherwise end there.
INSTANTIATE_TEST_SUITE_P(Cases, PercentEncode,
                         testing::Values(EncodeCase{"a b", "a%20b"}, EncodeCase{"\xC3\xA9", "%C3%A9"},
                                         EncodeCase{"~-._", "~-._"}, EncodeCase{"%", "%25"},
                                         EncodeCase{"\n", "%0A"}, EncodeCase{"", ""},
                                         EncodeCase{"/?x=1", "%2F%3Fx%3D1"},
                                         EncodeCase{std::string("\0\xff", 2), "%00%FF"},
                                         EncodeCase{"AZaz09+", "AZaz09%2B"}));

TEST(SessionHandoff, WorkedAddress) {
  const std::string path = return_path("https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26");
  // The "&" inside the path becomes %26; left bare, it would end the next value and start a new
  // parameter.
  EXPECT_EQ(percent_encode(path), "%2Fapp%2Frobotics%3Fstandalone%3D1%26sv%3D1.0.0.26");
  EXPECT_EQ(session_handoff_url("https://app.tavro.test", "tk_0123456789abcdef", path),
            "https://app.tavro.test/api/sso/session?ticket=tk_0123456789abcdef"
            "&next=%2Fapp%2Frobotics%3Fstandalone%3D1%26sv%3D1.0.0.26");
  EXPECT_EQ(session_handoff_url("https://o", "a+b/c", "/"),
            "https://o/api/sso/session?ticket=a%2Bb%2Fc&next=%2F");
}

TEST(TextHelpers, Utf8AndWhiteSpace) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  // In order: a byte UTF-8 never uses, an overlong form of "/", a surrogate (U+D800), a value past
  // the last code point (U+110000), and a three-byte character cut short.
  for (const char* bad : {"\xff", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  // Trims Unicode white space too, here U+0085 and U+2028, while the space between x and y stays.
  EXPECT_EQ(trim_white_space(" \t\xC2\x85x y\xE2\x80\xA8\r\n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero width space is not White_Space
  // An invalid byte counts as text: trimming stops at it and keeps it.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space(" \t "), "");
}

}  // namespace
}  // namespace tavro::shared_signin
