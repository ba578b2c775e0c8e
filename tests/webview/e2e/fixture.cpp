/*
 * Collects what the pages report and what the scenario checks, and turns it into the exit code.
 * Pages reach dispatch() through the command channel. It stores "test.report" payloads itself and
 * hands other names to registered handlers. The scenario's worker blocks in wait_report() until
 * add_report() wakes it, and records broken expectations through check(). One mutex, m_lock,
 * guards commands, reports, failures and the finished flag. finish() comes last, since it reads
 * the failures to choose the exit code.
 */
#include "fixture.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace tavro::webview::e2e {

// report() needs the command channel, so the page's origin must be granted; post() needs just HTTP
// and works without it.
const char* const kHelperScript = R"JS(
window.report = function (o) { return window.__TAVRO__.core.invoke('test.report', o); };
window.post = function (o) { return fetch('/__report', { method: 'POST', body: JSON.stringify(o) }); };
)JS";

std::string Fixture::base() const {
  return "http://localhost:" + std::to_string(http->port());
}
std::string Fixture::other_base() const {
  return "http://127.0.0.1:" + std::to_string(http->port());
}
std::string Fixture::secure_base(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https ? https->port() : 0);
}

void Fixture::command(const std::string& name, Handler handler) {
  std::lock_guard guard(m_lock);
  m_commands[name] = std::move(handler);
}

bool Fixture::dispatch(InvokeRequest& request) {
  if (request.name == "test.report") {
    // A payload that isn't JSON is stored as the string "bytes". Since wait_report() matches
    // objects alone, such a report satisfies no wait.
    const Json* json = std::get_if<Json>(&request.payload);
    add_report(json ? *json : Json("bytes"));
    request.resolver.resolve(nullptr);
    return true;
  }
  Handler handler;
  {
    std::lock_guard guard(m_lock);
    auto found = m_commands.find(request.name);
    if (found == m_commands.end()) return false;
    // The handler is copied out so that it runs without m_lock, and may itself call command(),
    // add_report() or check(), which take that lock.
    handler = found->second;
  }
  handler(request);
  return true;
}

void Fixture::add_report(const Json& report) {
  {
    std::lock_guard guard(m_lock);
    m_reports.push_back(report);
  }
  m_changed.notify_all();
}

std::optional<Json> Fixture::wait_report(const std::string& key, int seconds, bool required) {
  std::unique_lock guard(m_lock);
  std::optional<Json> found;
  // Takes the first stored object with the key, so reports may arrive early or in another order.
  // The match is erased, and a second wait for the same key needs a new report.
  const bool got = m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] {
    for (auto it = m_reports.begin(); it != m_reports.end(); ++it) {
      if (it->is_object() && it->contains(key)) {
        found = (*it)[key];
        m_reports.erase(it);
        return true;
      }
    }
    return false;
  });
  if (!got && required) {
    std::fprintf(stderr, "FAILED: no report \"%s\" arrived\n", key.c_str());
    // Pushed directly because m_lock is still held here; check() would lock it a second time.
    m_failures.push_back("no report \"" + key + "\" arrived");
  }
  return found;
}

bool Fixture::wait_until(const std::function<bool()>& condition, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last try after the deadline, for a condition that came true during the final sleep.
  return condition();
}

void Fixture::check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::lock_guard guard(m_lock);
  m_failures.push_back(what);
}

void Fixture::finish() {
  bool failed;
  {
    std::lock_guard guard(m_lock);
    m_finished = true;
    failed = !m_failures.empty();
  }
  app.exit(failed ? 1 : 0);
}

bool Fixture::finished() const {
  std::lock_guard guard(m_lock);
  return m_finished;
}

std::vector<std::string> Fixture::failures() const {
  std::lock_guard guard(m_lock);
  return m_failures;
}

WebviewWindow Fixture::open(const std::string& label, WindowUrl url, std::vector<std::string> init_scripts) {
  WindowSettings settings;
  settings.label = label;
  settings.url = std::move(url);
  settings.title = "e2e " + label;
  settings.inner_size = {640, 480};
  settings.init_scripts = std::move(init_scripts);
  auto window = app.create_window(std::move(settings));
  check(window.has_value(), "window " + label + " created: " + (window ? "" : window.error()));
  // Page errors and console lines go to the test's output, for the reader of a failure.
  if (window)
    window->with_webview([](WebKitWebView* view) {
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    });
  // On failure the caller gets an empty window and the script goes on; check() has already
  // recorded the error.
  return window ? *window : WebviewWindow();
}

}  // namespace tavro::webview::e2e
