// Who may move the main window, on the real testbed binary: a frame from
// another origin that the user never touched cannot send it anywhere, by any
// of the ways a page has (WebKit refuses it); the panel page itself goes
// wherever it likes. The shell adds no check of its own: a navigation's
// details do not say which frame started it, nor which frame it moves.
#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {

// Each way a frame may try to move the top document to `to`.
const char* const kFramePage = R"(<!doctype html><meta charset=utf-8><body><script>
const way = new URLSearchParams(location.search).get('way');
const to = 'https://foreign.test/e2e/landed?from=' + location.hostname + '-' + way;
let error = '';
try {
  if (way === 'assign') top.location = to;
  if (way === 'replace') top.location.replace(to);
  if (way === 'open') window.open(to, '_top');
  if (way === 'form') {
    const form = document.createElement('form');
    form.target = '_top';
    form.action = to;
    form.method = 'post';
    document.body.append(form);
    form.submit();
  }
  if (way === 'link') {
    const link = document.createElement('a');
    link.target = '_top';
    link.href = to;
    document.body.append(link);
    link.click();
  }
} catch (e) { error = e.name; }
parent.postMessage({way, host: location.hostname, error}, '*');
</script>)";

// Tries every frame in turn, then moves itself.
std::string top_page(const std::vector<std::string>& frames) {
  return R"(<!doctype html><meta charset=utf-8><body><script>
const frames = )" +
         Json(frames).dump() + R"(;
addEventListener('load', async () => {
  const tried = [];
  for (const src of frames) {
    const frame = document.createElement('iframe');
    const answered = new Promise((resolve) => addEventListener('message', (e) => {
      if (e.source === frame.contentWindow) resolve(e.data);
    }));
    frame.src = src;
    document.body.append(frame);
    tried.push(await answered);
  }
  // A navigation a frame got through would be on its way by the time this
  // round trip ends, and its request at the double.
  await fetch('/__report?key=tried', {method: 'POST', body: JSON.stringify(tried)});
  location.assign('https://foreign.test/e2e/landed?from=top');
});
</script>)";
}

TEST_F(CoreE2E, OnlyThePanelPageMovesTheMainWindowWithoutTheUser) {
  const char* const hosts[] = {"sub.app.tavro.test", "evil.test"};
  const char* const ways[] = {"assign", "replace", "open", "form", "link"};
  std::vector<std::string> frames;
  for (const char* host : hosts)
    for (const char* way : ways) frames.push_back("https://" + std::string(host) + "/e2e/frame?way=" + way);
  platform().serve_page("/e2e/top", top_page(frames));
  platform().serve_page("/e2e/frame", kFramePage);
  platform().serve_page("/e2e/landed", page("landed", "location.href"));
  start_shell({"https://app.tavro.test/e2e/top"});

  // Whoever moved the window last, the landing page reports where it came from.
  EXPECT_EQ(report("landed"), "https://foreign.test/e2e/landed?from=top");
  for (const auto& request : platform().requests_to("/e2e/landed"))
    EXPECT_EQ(request.query, "from=top") << "a frame moved the main window";
  const auto tried = platform().reports("tried");
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0].body.size(), frames.size()) << tried[0].body.dump();
}

}  // namespace
}  // namespace tavro::e2e::core
