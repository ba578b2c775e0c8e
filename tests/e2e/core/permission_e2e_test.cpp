// The permission set as pages of the main window meet it: the platform's
// hosts at any depth and the second service are admitted, other hosts are not.
#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {

std::string calling_page(const std::string& key, const std::string& next) {
  return "<!doctype html><meta charset=utf-8><script>"
         "addEventListener('load', async () => {"
         "  var answer;"
         "  try { answer = {ok: true, value: await window.__TAVRO__.core.invoke('tts_available', {})}; }"
         "  catch (e) { answer = {ok: false, error: String(e)}; }"
         "  await fetch('https://app.tavro.test/__report?key=" +
         key +
         "', {method: 'POST', body: JSON.stringify(answer)});"
         "  " +
         (next.empty() ? "" : "location.assign(" + Json(next).dump() + ");") + "});</script>";
}

TEST_F(CoreE2E, PagesOfTheMainWindowByHost) {
  struct Case {
    std::string host;
    bool admitted;
  };
  const Case cases[] = {
      {"app.tavro.test", true},       {"sub.app.tavro.test", true}, {"other.tavro.test", true},
      {"studio.tavrolab.test", true}, {"evil.test", false},         {"foreign.test", false},
  };
  // Each page calls, reports, then goes on to the next host's page.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string next =
        i + 1 < std::size(cases) ? "https://" + cases[i + 1].host + "/e2e/p" + std::to_string(i + 1) : "";
    platform().serve_page("/e2e/p" + std::to_string(i), calling_page("p" + std::to_string(i), next));
  }
  start_shell({"https://app.tavro.test/e2e/p0"}, {{"PATH", (scratch() / "bin").string()}});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto answer = report("p" + std::to_string(i));
    if (cases[i].admitted)
      EXPECT_EQ(answer, (Json{{"ok", true}, {"value", false}})) << cases[i].host;
    else
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", "Command tts_available not allowed by ACL"}}))
          << cases[i].host;
  }
}

}  // namespace
}  // namespace tavro::e2e::core
