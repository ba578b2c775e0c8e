/*
 * Checks the permission set built from the application's settings: its manifest of allow and deny
 * entries, the grants it keeps per command, and its answer for a command, a window label and a
 * page address. The tests that need the set share one instance, built on first use. The table of
 * cases goes through a helper that parses the address and works out from its text whether the page
 * is local. The last test needs no permission set and looks only at the names of the core
 * commands.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tavro/config/app_context.hpp>
#include <tavro/url/url.hpp>
#include <tavro/webview/core_commands.hpp>

namespace tavro::config {
namespace {

const webview::PermissionSet& permissions() {
  // The static is built on the first call and lives until the program ends, so the returned
  // reference stays valid across tests.
  static const auto set = *build_permission_set(settings());
  return set;
}

bool allowed(const std::string& command, const std::string& label, const std::string& page) {
  const bool local = page.starts_with("tavro://localhost/");
  auto url = url::Url::parse(page);
  EXPECT_TRUE(url) << page;
  return permissions().allows(command, label, *url, local);
}

TEST(PermissionSet, ManifestHoldsAllowAndDenyForEachApplicationCommand) {
  const auto& manifest = permissions().manifest;
  // One allow and one deny entry for each of twenty commands make 40. The set of identifiers then
  // shows that none occurs twice.
  ASSERT_EQ(manifest.size(), 40u);
  std::set<std::string> ids;
  for (const auto& p : manifest) ids.insert(p.identifier);
  EXPECT_EQ(ids.size(), 40u);
  for (const auto& p : manifest) {
    // The identifier spells the command with hyphens, while the list inside the entry keeps the
    // underscores that a call uses.
    if (p.identifier == "allow-tavro-open-window") {
      EXPECT_EQ(p.allow, std::vector<std::string>{"tavro_open_window"});
      EXPECT_TRUE(p.deny.empty());
    }
    if (p.identifier == "deny-tts-available") {
      EXPECT_EQ(p.deny, std::vector<std::string>{"tts_available"});
      EXPECT_TRUE(p.allow.empty());
    }
  }
  EXPECT_TRUE(ids.contains("allow-tavro-signin-forget-here"));
  EXPECT_TRUE(ids.contains("deny-rimo-set-options"));
}

TEST(PermissionSet, EveryCommandHasTheSameFourGrants) {
  const auto& grants = permissions().grants;
  // The size and the lookups work together: the loops show that the listed names have grants, and
  // the size leaves no room for a further name as long as the lists share none.
  EXPECT_EQ(grants.size(), 20 + webview::core_command_names().size());
  for (const auto& name : application_commands()) EXPECT_TRUE(grants.contains(name)) << name;
  for (const auto& name : webview::core_command_names()) EXPECT_TRUE(grants.contains(name)) << name;
  for (const auto& [name, list] : grants) {
    // Must stop the test on a wrong size, because list[0] is read next.
    ASSERT_EQ(list.size(), 4u) << name;
    EXPECT_EQ(list[0].page, webview::PageKind::Local);
    for (const auto& grant : list)
      EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "tavro-battle-*", "private-*"}));
  }
}

TEST(PermissionSet, WindowsAndPages) {
  struct Case {
    const char* command;
    const char* label;
    const char* page;
    bool allowed;
  };
  // Labels match exactly and by case, or by the text before a star, which may stand for nothing:
  // tavro-battle- passes, tavro-battle does not. A host needs something in front of tavro.test, so
  // a.b.c.tavro.test passes while tavro.test and eviltavro.test fail. The scheme counts, so http
  // is refused on a host that https may use. A local page still needs a permitted label.
  const Case cases[] = {
      {"tavro_gate_open", "main", "https://app.tavro.test/app/robotics?standalone=1", true},
      {"tts_available", "main", "https://app.tavro.test/api/sso/session?t=1#x", true},
      {"tts_available", "tavro-game", "https://app.tavro.test/app/robotics", false},
      {"tts_available", "Main", "https://app.tavro.test/", false},
      {"tts_available", "main2", "https://app.tavro.test/", false},
      {"tts_available", "tavro-battle-", "https://app.tavro.test/", true},
      {"tts_available", "tavro-battle-7x", "https://app.tavro.test/", true},
      {"tts_available", "tavro-battle", "https://app.tavro.test/", false},
      {"tts_available", "tavro-battlex", "https://app.tavro.test/", false},
      {"tts_available", "private-", "https://app.tavro.test/", true},
      {"tts_available", "private-a-b", "https://app.tavro.test/", true},
      {"tts_available", "xprivate-a", "https://app.tavro.test/", false},
      {"tts_available", "main", "http://app.tavro.test/app/robotics", false},
      {"tts_available", "main", "https://studio.tavrolab.test/x", true},
      {"tts_available", "main", "https://sub.app.tavro.test/", true},
      {"tts_available", "main", "https://a.b.c.tavro.test/", true},
      {"tts_available", "main", "https://other.tavro.test/", true},
      {"tts_available", "main", "https://tavro.test/", false},
      {"tts_available", "main", "https://tavrolab.test/", false},
      {"tts_available", "main", "https://eviltavro.test/", false},
      {"tts_available", "main", "https://evil.test/", false},
      {"tts_available", "main", "https://tavro.test.evil.test/", false},
      {"tts_available", "private-x", "https://foreign.test/", false},
      {"tts_available", "main", "tavro://localhost/index.html", true},
      {"tts_available", "tavro-game", "tavro://localhost/index.html", false},
      {"rimo_set_options", "main", "https://app.tavro.test/app/robotics", true},
      {"TTS_AVAILABLE", "main", "https://app.tavro.test/", false},
      {"tts_available ", "main", "https://app.tavro.test/", false},
      {"no_such_command", "main", "https://app.tavro.test/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(allowed(c.command, c.label, c.page), c.allowed) << c.command << " " << c.label << " " << c.page;
}

TEST(PermissionSet, NoCoreCommandChangesAWindowExceptTheMaximizeToggle) {
  // These are compared with the whole last part of a command name, so a longer name that merely
  // contains maximize does not match.
  const std::set<std::string> changing = {
      "set_size",     "set_position",    "show",           "hide",      "set_focus",     "close",
      "destroy",      "set_decorations", "set_fullscreen", "maximize",  "minimize",      "unmaximize",
      "set_min_size", "set_max_size",    "center",         "set_title", "set_resizable", "set_always_on_top"};
  for (const auto& name : webview::core_command_names()) {
    if (!name.starts_with("core.window.") && !name.starts_with("core.webview.")) continue;
    // The part after the last dot is compared: core.window.set_size would be looked up as
    // set_size. Both prefixes end in a dot, so rfind finds one here.
    EXPECT_FALSE(changing.contains(name.substr(name.rfind('.') + 1))) << name;
  }
}

}  // namespace
}  // namespace tavro::config
