// Page patterns as the permission set writes them (the testbed's origins),
// matched against parsed addresses.
#include <gtest/gtest.h>

#include <tavro/url/page_pattern.hpp>

namespace {

using tavro::url::PagePattern;

struct MatchCase {
  const char* pattern;
  const char* address;
  bool matches;
};

class PagePatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(PagePatternMatch, MatchesByComponent) {
  const MatchCase& c = GetParam();
  const auto pattern = PagePattern::compile(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->matches(std::string_view(c.address)), c.matches) << c.pattern << " vs " << c.address;
}

constexpr const char* kPlatform = "https://app.tavro.test";
constexpr const char* kStudio = "https://studio.tavrolab.test";
constexpr const char* kSubdomains = "https://*.tavro.test";

INSTANTIATE_TEST_SUITE_P(PermissionSet, PagePatternMatch,
                         testing::Values(
                             // Path, query and fragment do not matter.
                             MatchCase{kPlatform, "https://app.tavro.test/app/robotics?standalone=1", true},
                             MatchCase{kPlatform, "https://app.tavro.test", true},
                             MatchCase{kStudio, "https://studio.tavrolab.test/a/b#c", true},
                             // Neither do user name and password.
                             MatchCase{kPlatform, "https://user:pw@app.tavro.test/", true},
                             // The host is compared as the parser writes it.
                             MatchCase{kPlatform, "https://APP.Tavro.Test/", true},
                             MatchCase{kPlatform, "https://app.tavro.test./", false},
                             MatchCase{kPlatform, "https://sub.app.tavro.test/", false},
                             // Only https, and only the default port when the pattern names none.
                             MatchCase{kPlatform, "http://app.tavro.test/", false},
                             MatchCase{kPlatform, "wss://app.tavro.test/", false},
                             MatchCase{kPlatform, "https://app.tavro.test:443/", true},
                             MatchCase{kPlatform, "https://app.tavro.test:8443/", false},
                             // Any depth below the platform domain, but not the domain itself.
                             MatchCase{kSubdomains, "https://sub.tavro.test/", true},
                             MatchCase{kSubdomains, "https://a.b.tavro.test/x?y", true},
                             MatchCase{kSubdomains,
                                       "https://B\xC3\xBC"
                                       "cher.tavro.test/",
                                       true},
                             MatchCase{kSubdomains, "https://tavro.test/", false},
                             MatchCase{kSubdomains, "https://eviltavro.test/", false},
                             MatchCase{kSubdomains, "https://tavro.test.evil.test/", false},
                             MatchCase{kSubdomains, "https://sub.tavro.test.evil.test/", false},
                             MatchCase{kSubdomains, "http://sub.tavro.test/", false},
                             MatchCase{kSubdomains, "https://sub.tavro.test:8443/", false},
                             // Addresses that do not parse match nothing.
                             MatchCase{kPlatform, "app.tavro.test", false},
                             MatchCase{kSubdomains, "https://sub.tavro.test:99999/", false},
                             // Written forms that mean the same pattern.
                             MatchCase{"https://app.tavro.test/", "https://app.tavro.test/deep/path", true},
                             MatchCase{"HTTPS://App.Tavro.TEST", "https://app.tavro.test/", true},
                             MatchCase{"https://app.tavro.test:443", "https://app.tavro.test/", true},
                             MatchCase{"https://localhost:8443", "https://localhost:8443/x", true},
                             MatchCase{"https://localhost:8443", "https://localhost/x", false},
                             MatchCase{"https://*.b\xC3\xBC"
                                       "cher.test",
                                       "https://a.xn--bcher-kva.test/", true},
                             MatchCase{"https://*", "https://anything.test:443/", true}));

TEST(PagePattern, RefusesWhatIsMoreThanSchemeHostAndPort) {
  for (const char* text :
       {"app.tavro.test", "https://", "https://app.tavro.test/path", "https://app.tavro.test?q",
        "https://app.tavro.test#f", "https://u@app.tavro.test", "https://*.*.tavro.test",
        "https://:sub.tavro.test", "https://(a|b).tavro.test", "https://{a.}?tavro.test",
        "https://app.tavro.test:x", "https://app.tavro.test:99999", "1https://app.tavro.test",
        "https://app tavro.test",
        // Unescaped colons are named groups, so an IPv6 host needs escapes.
        "https://[::1]"}) {
    const auto pattern = PagePattern::compile(text);
    EXPECT_FALSE(pattern) << text;
    if (!pattern) {
      EXPECT_NE(pattern.error().find(text), std::string::npos);
    }
  }
}

TEST(PagePattern, KeepsItsText) {
  const auto pattern = PagePattern::compile(kSubdomains);
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->text(), kSubdomains);
}

}  // namespace
