/*
 * Tests the two halves of a permission decision: matching a window label against a pattern with
 * `*`, and looking up whether a command is granted to a page in a window. The matcher is checked
 * by a table and then against a slow recursive version over every short input. The lookup tests
 * build a small set of grants and vary one condition at a time.
 */
#include <gtest/gtest.h>

#include <tavro/webview/permission.hpp>

using namespace tavro;
using namespace tavro::webview;

TEST(WindowPattern, Table) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A star may stand for nothing, and case counts. With "*-end" and "x-end-end" the star has to
  // take "x-end": a matcher that settles for the first "-end" would wrongly fail.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"tavro-battle-*", "tavro-battle-", true},
      {"tavro-battle-*", "tavro-battle-7", true},
      {"tavro-battle-*", "tavro-battle", false},
      {"tavro-battle-*", "xtavro-battle-1", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc2", false},
      {"*-end", "x-end-end", true},
      {"**", "x", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
}

namespace {

// The plain definition, by recursion: what the one-pass matcher must agree with.
bool reference_match(std::string_view pattern, std::string_view label) {
  // A used-up pattern matches only a used-up label, which makes the match cover the whole label.
  // Every further call shortens one of the two, so the recursion ends.
  if (pattern.empty()) return label.empty();
  // A star either stands for nothing and is dropped, or takes one character of the label and
  // stays. Trying both can grow exponentially, so this is fit for short strings only.
  if (pattern.front() == '*')
    return reference_match(pattern.substr(1), label) ||
           (!label.empty() && reference_match(pattern, label.substr(1)));
  return !label.empty() && pattern.front() == label.front() &&
         reference_match(pattern.substr(1), label.substr(1));
}

// Every string of up to `max` characters over `alphabet`.
std::vector<std::string> all_strings(std::string_view alphabet, std::size_t max) {
  // Grows by length: [begin, end) holds the strings of the previous length, and each is extended
  // by every character. It works by index because push_back may move the elements. For "ab" and 2
  // the result is "", a, b, aa, ab, ba, bb.
  std::vector<std::string> out = {""};
  for (std::size_t begin = 0, length = 1; length <= max; ++length) {
    const std::size_t end = out.size();
    for (std::size_t i = begin; i < end; ++i)
      for (char c : alphabet) out.push_back(out[i] + c);
    begin = end;
  }
  return out;
}

}  // namespace

TEST(WindowPattern, AgreesWithTheDefinitionOnEveryShortCase) {
  // 364 patterns and 127 labels, so 46,228 pairs; one more character on either side multiplies the
  // work.
  const auto patterns = all_strings("ab*", 5);
  const auto labels = all_strings("ab", 6);
  for (const auto& pattern : patterns)
    for (const auto& label : labels)
      ASSERT_EQ(window_pattern_matches(pattern, label), reference_match(pattern, label))
          << "pattern " << pattern << " label " << label;
}

namespace {

// Grants just one command, to local pages and to two remote patterns, each in the same windows.
// Any other command name has no entry at all.
PermissionSet sample_set() {
  PermissionSet set;
  const std::vector<std::string> windows = {"main", "private-*"};
  std::vector<Grant> grants = {{PageKind::Local, std::nullopt, windows}};
  for (const char* text : {"https://app.tavro.test", "https://*.tavro.test"})
    grants.push_back({PageKind::Remote, *url::PagePattern::compile(text), windows});
  set.grants["tts_stop"] = grants;
  return set;
}

// Dereferences without a check, so the address has to be one that parses.
url::Url parsed(const char* href) {
  return *url::Url::parse(href);
}

}  // namespace

TEST(PermissionSet, GrantsByPageWindowAndName) {
  const auto set = sample_set();
  struct Case {
    const char* command;
    const char* label;
    const char* page;
    bool local;
    bool allowed;
  };
  // The starred host covers several levels, as in a.b.tavro.test, but not the bare tavro.test. A
  // different scheme, a capital letter or a trailing space in the command is enough for a refusal.
  const Case cases[] = {
      {"tts_stop", "main", "https://app.tavro.test/app/robotics?standalone=1", false, true},
      {"tts_stop", "private-1", "https://a.b.tavro.test/", false, true},
      {"tts_stop", "main", "tavro://localhost/index.html", true, true},
      {"tts_stop", "tavro-game", "https://app.tavro.test/", false, false},
      {"tts_stop", "main", "http://app.tavro.test/", false, false},
      {"tts_stop", "main", "https://tavro.test/", false, false},
      {"tts_stop", "main", "https://evil.test/", false, false},
      {"TTS_STOP", "main", "https://app.tavro.test/", false, false},
      {"tts_stop ", "main", "https://app.tavro.test/", false, false},
      {"tts_speak", "main", "https://app.tavro.test/", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set.allows(c.command, c.label, parsed(c.page), c.local), c.allowed)
        << c.command << " " << c.label << " " << c.page;
}

TEST(PermissionSet, LocalFlagDecidesLocalGrants) {
  // A remote page never counts as local, whatever its address says, and a
  // local page never matches a remote pattern.
  PermissionSet set;
  // Command, window and address all look right for a local grant; only the false flag leads to the
  // refusal.
  set.grants["x"] = {{PageKind::Local, std::nullopt, {"main"}}};
  EXPECT_FALSE(set.allows("x", "main", parsed("tavro://localhost/index.html"), false));
  set.grants["y"] = {{PageKind::Remote, *url::PagePattern::compile("https://app.tavro.test"), {"main"}}};
  EXPECT_FALSE(set.allows("y", "main", parsed("https://app.tavro.test/"), true));
}
