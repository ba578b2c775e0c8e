// The parser on the addresses the shell compares (start address, own page,
// further windows), the accessors the conformance data does not reach, and
// parsing from several threads at once.
#include <gtest/gtest.h>

#include <string>
#include <tavro/url/url.hpp>
#include <thread>
#include <vector>

namespace {

using tavro::url::Url;

struct AddressCase {
  const char* input;
  const char* href;  // nullptr: the parse must fail
  const char* scheme;
  const char* host;
  const char* port;
};

class ShellAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ShellAddress, ParsesAsTheShellComparesIt) {
  const AddressCase& c = GetParam();
  const auto url = Url::parse(c.input);
  if (c.href == nullptr) {
    ASSERT_FALSE(url) << "parsed as " << url->href();
    EXPECT_FALSE(url.error().reason.empty());
    return;
  }
  ASSERT_TRUE(url) << url.error().reason;
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->port(), c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellAddress,
    testing::Values(
        // Capitals in scheme and host are lower-cased; the path keeps its case.
        AddressCase{"HTTPS://APP.Tavro.TEST/Robotics?X=1", "https://app.tavro.test/Robotics?X=1", "https",
                    "app.tavro.test", ""},
        // An explicit port stays unless it is the scheme's default.
        AddressCase{"https://app.tavro.test:8443/a", "https://app.tavro.test:8443/a", "https",
                    "app.tavro.test", "8443"},
        AddressCase{"https://app.tavro.test:443/a", "https://app.tavro.test/a", "https", "app.tavro.test",
                    ""},
        AddressCase{"https://app.tavro.test:0443/a", "https://app.tavro.test/a", "https", "app.tavro.test",
                    ""},
        AddressCase{"http://app.tavro.test:443/", "http://app.tavro.test:443/", "http", "app.tavro.test",
                    "443"},
        // User names sit before the host and do not change it.
        AddressCase{"https://someone@app.tavro.test/", "https://someone@app.tavro.test/", "https",
                    "app.tavro.test", ""},
        AddressCase{"https://a:b@c@app.tavro.test/", "https://a:b%40c@app.tavro.test/", "https",
                    "app.tavro.test", ""},
        // A trailing full stop is part of the host: another host.
        AddressCase{"https://app.tavro.test./", "https://app.tavro.test./", "https", "app.tavro.test.", ""},
        // Internationalised names and IP addresses in their canonical form.
        AddressCase{"https://B\xC3\xBC"
                    "cher.tavro.test/",
                    "https://xn--bcher-kva.tavro.test/", "https", "xn--bcher-kva.tavro.test", ""},
        AddressCase{"https://0x7F.1/", "https://127.0.0.1/", "https", "127.0.0.1", ""},
        AddressCase{"https://[0:0:0::1]:8080/", "https://[::1]:8080/", "https", "[::1]", "8080"},
        // Leading and trailing blanks go; tabs and newlines inside go too.
        AddressCase{"  https://app.ta\tvro.test/\n", "https://app.tavro.test/", "https", "app.tavro.test",
                    ""},
        // A special scheme without slashes still has a host.
        AddressCase{"https:app.tavro.test", "https://app.tavro.test/", "https", "app.tavro.test", ""},
        // Relative addresses need a base: without one they are refused.
        AddressCase{"app.tavro.test/path", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"/robotics", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"//app.tavro.test/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"", nullptr, nullptr, nullptr, nullptr},
        // Hosts and ports that are no address.
        AddressCase{"https://", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://app.tavro.test:65536/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://app.tavro.test:8o/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://app tavro.test/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://256.0.0.1/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://\xFF.test/", nullptr, nullptr, nullptr, nullptr},
        // Forbidden code points are judged on the host after UTS #46, which
        // composes "<" or ">" with U+0338 into one valid code point; an ASCII
        // host keeps them and is refused.
        AddressCase{"https://<\xCC\xB8/x", "https://xn--gdh/x", "https", "xn--gdh", ""},
        AddressCase{"https://a>\xCC\xB8.test/", "https://xn--a-pgo.test/", "https", "xn--a-pgo.test", ""},
        AddressCase{"https://<%CC%B8/x", "https://xn--gdh/x", "https", "xn--gdh", ""},
        AddressCase{"https://\xC3\xA9<\xCC\xB8/x", "https://xn--9ca672o/x", "https", "xn--9ca672o", ""},
        AddressCase{"https://a<b.test/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://a%3Cb.test/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://<\xC3\xA9.test/", nullptr, nullptr, nullptr, nullptr},
        AddressCase{"https://a^b\xC3\xA9.test/", nullptr, nullptr, nullptr, nullptr}));

TEST(Url, ErrorNamesTheValidationError) {
  EXPECT_EQ(Url::parse("relative").error().reason, "missing-scheme-non-relative-URL");
  EXPECT_EQ(Url::parse("https://h:70000/").error().reason, "port-out-of-range");
  EXPECT_EQ(Url::parse("https://h:1x/").error().reason, "port-invalid");
  EXPECT_EQ(Url::parse("https://[::1/").error().reason, "IPv6-unclosed");
}

TEST(Url, ResolvesAgainstABase) {
  const auto base = Url::parse("https://app.tavro.test/a/b/c?q#f");
  ASSERT_TRUE(base);
  EXPECT_EQ(Url::parse("../d", &*base)->href(), "https://app.tavro.test/a/d");
  EXPECT_EQ(Url::parse("?x", &*base)->href(), "https://app.tavro.test/a/b/c?x");
  EXPECT_EQ(Url::parse("#g", &*base)->href(), "https://app.tavro.test/a/b/c?q#g");
  EXPECT_EQ(Url::parse("//other.test", &*base)->href(), "https://other.test/");
  EXPECT_EQ(Url::parse("/x", "https://app.tavro.test/y")->href(), "https://app.tavro.test/x");
  // A base that does not parse is the failure of the whole parse.
  EXPECT_FALSE(Url::parse("/x", std::string_view("not a base")));
}

TEST(Url, NullAndEmptyQueryAndFragmentDiffer) {
  const auto none = Url::parse("https://h.test/p");
  const auto empty = Url::parse("https://h.test/p?#");
  const auto full = Url::parse("https://h.test/p?a=1#top");
  ASSERT_TRUE(none && empty && full);
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->href(), "https://h.test/p?#");
  EXPECT_EQ(full->query(), "a=1");
  EXPECT_EQ(full->search(), "?a=1");
  EXPECT_EQ(full->hash(), "#top");
  EXPECT_EQ(full->query_view(), "a=1");
  EXPECT_EQ(full->fragment_view(), "top");
}

TEST(Url, ComponentViewsMatchTheStrings) {
  const auto url = Url::parse("wss://u:p@h.test:9/x/y?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme_view(), "wss");
  EXPECT_EQ(url->username_view(), "u");
  EXPECT_EQ(url->password_view(), "p");
  EXPECT_EQ(url->host_view(), "h.test");
  EXPECT_EQ(url->port_view(), "9");
  EXPECT_EQ(url->port_number(), 9);
  EXPECT_EQ(url->host_with_port(), "h.test:9");
  EXPECT_EQ(url->pathname_view(), "/x/y");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
  // A password without a user name keeps the empty name.
  const auto only_password = Url::parse("https://:secret@h.test/");
  ASSERT_TRUE(only_password);
  EXPECT_EQ(only_password->username(), "");
  EXPECT_EQ(only_password->password(), "secret");
  EXPECT_EQ(only_password->href(), "https://:secret@h.test/");
}

TEST(Url, Origins) {
  const struct {
    const char* input;
    const char* origin;
  } cases[] = {
      {"https://APP.tavro.test:443/x", "https://app.tavro.test"},
      {"http://h.test:8080/", "http://h.test:8080"},
      {"blob:https://h.test/uuid", "https://h.test"},
      {"blob:ftp://h.test/uuid", "null"},
      {"blob:not-a-url", "null"},
      {"file:///etc/hosts", "null"},
      {"data:text/plain,x", "null"},
      {"sc://h.test/", "null"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(Url, IllFormedUtf8IsReadAsReplacementCharacter) {
  // A lone continuation byte, a truncated sequence and an encoded surrogate.
  const auto url = Url::parse("https://h.test/\x80?\xE2\x82#\xED\xA0\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://h.test/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(Url, LongInputParsesWhole) {
  const std::string path(1 << 20, 'a');
  const auto url = Url::parse("https://h.test/" + path + "/../b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/b");
  const std::string deep = [] {
    std::string s = "https://h.test";
    for (int i = 0; i < 100000; ++i) s += "/x";
    return s;
  }();
  ASSERT_TRUE(Url::parse(deep));
  EXPECT_EQ(Url::parse(deep)->href(), deep);
}

TEST(Url, ParsesFromSeveralThreadsAtOnce) {
  // Each thread reuses its own parse record; results must not mix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTPS://A.test:443/x/./y/../z?q#f", "https://a.test/x/z?q#f"},
      {"file:///C|/dir/../f", "file:///C:/f"},
      {"sc://h\xC3\xA9/p q", "sc://h%C3%A9/p%20q"},
      {"https://b\xC3\xBC"
       "cher.test/",
       "https://xn--bcher-kva.test/"},
      {"http://0x7f.0x100/", "http://127.0.1.0/"},
  };
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        const auto& c = cases[static_cast<std::size_t>(round + t) % cases.size()];
        const auto url = Url::parse(c.first);
        if (!url || url->href() != c.second) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
