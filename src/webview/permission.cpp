/*
 * Decides whether a call is allowed from `grants` alone: the command is looked up by its exact
 * name, and one grant whose page context and window pattern both fit is enough. A command without
 * an entry is refused.
 */
#include <algorithm>
#include <tavro/webview/permission.hpp>

namespace tavro::webview {

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Greedy wildcard match with one back-track point: the last '*' seen.
  std::size_t p = 0, l = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character and retries from there: "a*c" on "abcc" first
      // ends at the third character, then backs up and matches the fourth.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_matches(const Grant& grant, std::string_view label, const url::Url& page, bool local) {
  // A local grant ignores `pattern`; a remote grant without one matches no page.
  const bool page_ok =
      grant.page == PageKind::Local ? local : (!local && grant.pattern && grant.pattern->matches(page));
  if (!page_ok) return false;
  return std::ranges::any_of(
      grant.windows, [&](const std::string& pattern) { return window_pattern_matches(pattern, label); });
}

}  // namespace

bool PermissionSet::allows(std::string_view command, std::string_view label, const url::Url& page,
                           bool local) const {
  const auto found = grants.find(std::string(command));
  if (found == grants.end()) return false;
  return std::ranges::any_of(found->second,
                             [&](const Grant& grant) { return grant_matches(grant, label, page, local); });
}

}  // namespace tavro::webview
