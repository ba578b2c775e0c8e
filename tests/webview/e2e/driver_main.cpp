// Runs one end-to-end scenario of the web-view layer: `webview_e2e <name>`.
// Exit code 0: every check held; 1: a check failed (printed on stderr);
// 77: skipped (the test PKI of the harness is not there).
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <tavro/webview/fatal.hpp>
#include <tavro/webview/global_script.hpp>

#include "fixture.hpp"

using namespace tavro;
using namespace tavro::webview;
using namespace tavro::webview::e2e;

namespace {

ScenarioTable all_scenarios() {
  ScenarioTable table;
  add_channel_scenarios(table);
  add_page_scenarios(table);
  add_window_scenarios(table);
  add_app_scenarios(table);
  return table;
}

// test_permissions walks this list and gives every name the same grants, so a command missing here
// gets no grant from it.
const char* const kTestCommands[] = {
    "test.report",         "test.echo",          "test.fail",          "test.bytes",
    "test.later",          "test.slow",          "test.spy",           "test.unknown",
    "test.emit_me",        "test.emit_me_again", "test.step",          "test.digest",
    "test.length",         "test.shape",         "test.drop",          "core.event.listen",
    "core.event.unlisten", "core.event.emit",    "core.event.emit_to",
};

// Builds one grant for local pages plus one per entry in pages, all limited to the windows "main"
// and "second". With two pages, each command name ends up with three grants. A pattern that does
// not compile ends the run through fatal.
PermissionSet test_permissions(const std::vector<std::string>& pages) {
  const std::vector<std::string> windows = {"main", "second"};
  std::vector<Grant> grants = {{PageKind::Local, std::nullopt, windows}};
  for (const auto& page : pages) {
    auto pattern = url::PagePattern::compile(page);
    if (!pattern) fatal("bad test pattern " + page + ": " + pattern.error());
    grants.push_back({PageKind::Remote, std::move(*pattern), windows});
  }
  PermissionSet set;
  for (const char* name : kTestCommands) set.grants[name] = grants;
  return set;
}

// An environment variable that is set but empty counts as unset, and the value fixed at build time
// is used instead.
std::string pki_dir() {
  if (const char* dir = std::getenv("TAVRO_TEST_PKI_DIR"); dir && *dir) return dir;
  return TAVRO_TEST_PKI_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  const auto scenarios = all_scenarios();
  // The argc test comes first so that argv[1] is read only when it exists. A usage error returns
  // 2, which keeps it apart from a failed check (1) and a skip (77).
  if (argc != 2 || !scenarios.contains(argv[1])) {
    std::fprintf(stderr, "usage: webview_e2e <scenario>; scenarios:");
    for (const auto& [name, scenario] : scenarios) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const Scenario& scenario = scenarios.at(argv[1]);
  // The callbacks below hold this object by reference or raw pointer, so it has to stay in main's
  // scope, declared ahead of them.
  Fixture fx;
  fx.pki_dir = pki_dir();
  // Real windows need the harness's display and window manager; TLS scenarios its PKI and host names.
  if (!std::getenv("TAVRO_HARNESS") ||
      (scenario.needs == Scenario::Needs::TestPki && !std::filesystem::exists(fx.pki_dir + "/server.pem"))) {
    std::fprintf(stderr, "skipped: needs the test harness (test PKI and host names)\n");
    return 77;
  }

  auto http = PageServer::start();
  if (!http) fatal(http.error());
  fx.http = *http;
  fx.http->page("/helper.js", kHelperScript);
  fx.http->on_report([&](const Json& report) { fx.add_report(report); });
  if (scenario.needs == Scenario::Needs::TestPki) {
    // Only TestPki scenarios get this second server; for the others fx.https keeps its initial
    // value.
    auto https = PageServer::start(fx.pki_dir + "/server.pem", fx.pki_dir + "/server.key");
    if (!https) fatal(https.error());
    fx.https = *https;
    fx.https->page("/helper.js", kHelperScript);
    fx.https->on_report([&](const Json& report) { fx.add_report(report); });
  }

  // extra_pages receives the fixture with its servers already set, so it can build addresses from
  // them.
  std::vector<std::string> pages = {fx.base()};
  if (scenario.extra_pages)
    for (auto& page : scenario.extra_pages(fx)) pages.push_back(page);
  AppContext context;
  context.config.product_name = "webview-e2e";
  context.config.identifier = "test.webview.e2e";
  context.global_scripts = {std::string(global_interface_script())};
  context.permissions = test_permissions(pages);
  // Runs after the defaults are filled in, so a scenario can replace any of them, permissions
  // included, and before build takes the context by move.
  if (scenario.configure) scenario.configure(fx, context);

  Builder builder;
  builder.invoke_handler([&](InvokeRequest& request, AppHandle&) { return fx.dispatch(request); });
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    // Stored before the script is spawned, because the script reaches the app through the fixture.
    fx.app = app;
    app.runtime().spawn([&] {
      try {
        scenario.script(fx);
      } catch (const std::exception& error) {
        // An exception becomes a failed check, and finish is still called so the run does not wait
        // for the timeout.
        fx.check(false, std::string("scenario threw: ") + error.what());
        fx.finish();
      }
    });
    return {};
  });
  if (scenario.trust_test_ca) builder.trust_extra_ca(fx.pki_dir + "/ca.pem");
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "FAILED: build: %s\n", app.error().c_str());
    return 1;
  }
  // A hang guard only: a scenario that never finishes fails instead of blocking the run.
  g_timeout_add_seconds(
      120,
      [](gpointer data) -> gboolean {
        // A GLib callback is a plain function pointer and cannot capture, so the fixture travels
        // through the data argument.
        auto* f = static_cast<Fixture*>(data);
        f->check(false, "scenario timed out");
        f->finish();
        return G_SOURCE_REMOVE;
      },
      &fx);

  const int code = app->run();
  // A scenario with after_run judges the exit code itself, and both default checks below are
  // skipped. Otherwise the code must match the failures so far: none expects 0, two expect 1, and
  // a 0 in that case adds a third failure.
  if (scenario.after_run) scenario.after_run(fx, code);
  if (!scenario.after_run && !fx.finished())
    fx.check(false, "the event loop ended before the scenario finished");
  else if (!scenario.after_run && code != (fx.failures().empty() ? 0 : 1))
    fx.check(false, "run() gave " + std::to_string(code));
  // Taken after the last possible check, so failures added since run() returned also count towards
  // the exit code.
  const auto failures = fx.failures();
  std::fprintf(stderr, "%s: %s (%zu failed checks)\n", argv[1], failures.empty() ? "passed" : "FAILED",
               failures.size());
  return failures.empty() ? 0 : 1;
}
