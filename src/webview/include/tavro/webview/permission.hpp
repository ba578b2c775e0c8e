// The permission check: which window and page may call which command.
// Data is built once with the application context; `allows` is a pure
// function of immutable data and may run on any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/url/page_pattern.hpp>
#include <tavro/url/url.hpp>
#include <vector>

namespace tavro::webview {

// One entry of a permission manifest.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Shell-style wildcard over the whole label, case-sensitive: '*' matches any
// run of characters (none included); every other character matches itself.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

enum class PageKind { Local, Remote };

// One grant of the resolved table: a page context and the window patterns.
struct Grant {
  PageKind page = PageKind::Local;
  std::optional<url::PagePattern> pattern;  // remote grants only
  std::vector<std::string> windows;
};

struct PermissionSet {
  std::vector<Permission> manifest;                  // the application's own permissions
  std::map<std::string, std::vector<Grant>> grants;  // command name -> grants

  // Is `command` (exactly as the page sent it) granted to a window labelled
  // `label` whose top-level page is `page`? `local` is true when the page is
  // served at the application's own local origin.
  bool allows(std::string_view command, std::string_view label, const url::Url& page, bool local) const;
};

}  // namespace tavro::webview
