// The frame of one end-to-end scenario: a real application of the layer with
// real WebKitGTK windows, a loopback page server, and a scenario script that
// runs on a worker of the layer's run time, so that it exercises the layer's
// cross-thread requests while the main loop serves the windows.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <tavro/webview/app.hpp>
#include <tavro/webview/invoke.hpp>
#include <vector>

#include "page_server.hpp"

namespace tavro::webview::e2e {

using Json = nlohmann::json;
using Handler = std::function<void(InvokeRequest&)>;

class Fixture {
 public:
  AppHandle app;
  PageServer* http = nullptr;   // plain HTTP on loopback
  PageServer* https = nullptr;  // with the test PKI's server certificate (TLS scenarios)
  std::string pki_dir;

  std::string base() const;        // "http://localhost:<port>": granted
  std::string other_base() const;  // "http://127.0.0.1:<port>": another origin, not granted
  std::string secure_base(const std::string& host) const;  // "https://<host>:<port>"

  // Page commands the application handles ("test.*"); any thread may add before the page calls.
  void command(const std::string& name, Handler handler);
  bool dispatch(InvokeRequest& request);  // main thread

  // Results: what pages sent through "test.report" or POSTed to "/__report".
  void add_report(const Json& report);
  // Waits (on the scenario's thread) for a report that has `key`; a hang guard only.
  std::optional<Json> wait_report(const std::string& key, int seconds = 30, bool required = true);
  bool wait_until(const std::function<bool()>& condition, int seconds = 30);

  void check(bool ok, const std::string& what);
  template <typename A, typename B>
  void check_eq(const A& actual, const B& expected, const std::string& what) {
    const bool ok = actual == expected;
    check(ok, what + ": got " + Json(actual).dump() + ", expected " + Json(expected).dump());
  }
  void finish();  // ends the application: exit code 0 when every check held
  bool finished() const;
  std::vector<std::string> failures() const;

  // Opens a window on the main thread (waits there when called elsewhere).
  WebviewWindow open(const std::string& label, WindowUrl url, std::vector<std::string> init_scripts = {});

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, Handler> m_commands;
  std::vector<Json> m_reports;
  std::vector<std::string> m_failures;
  bool m_finished = false;
};

struct Scenario {
  enum class Needs { Display, TestPki };
  Needs needs = Needs::Display;
  bool trust_test_ca = false;
  // Extra page patterns granted (besides local pages and base()).
  std::function<std::vector<std::string>(Fixture&)> extra_pages;
  std::function<void(Fixture&, AppContext&)> configure;
  // Runs on a worker once the application runs; ends with fx.finish().
  std::function<void(Fixture&)> script;
  // After the loop: checks on what run() gave.
  std::function<void(Fixture&, int exit_code)> after_run;
};

using ScenarioTable = std::map<std::string, Scenario>;
void add_channel_scenarios(ScenarioTable& table);
void add_page_scenarios(ScenarioTable& table);
void add_window_scenarios(ScenarioTable& table);
void add_app_scenarios(ScenarioTable& table);

// The page helper every test page loads first: report() and post().
extern const char* const kHelperScript;

}  // namespace tavro::webview::e2e
