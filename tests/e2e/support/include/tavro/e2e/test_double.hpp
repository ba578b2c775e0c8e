// The platform double as a test sees it: started in-process on 127.0.0.1:443
// of the test's private network, serving tests/e2e/pages plus what the test
// registers, with helpers to wait for what pages report. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/platform_double/server.hpp>
#include <vector>

namespace tavro::e2e {

using namespace std::chrono_literals;

class TestDouble {
 public:
  // Needs enter_private_network() and ensure_test_pki() first (E2eTest does both).
  static std::expected<std::unique_ptr<TestDouble>, std::string> start(int port = 443);

  platform_double::DoubleState& state() { return m_server->state(); }
  platform_double::SigninService& signin() { return m_server->signin(); }
  int port() const { return m_server->port(); }

  // "https://" + host + path (with ":port" when not 443).
  std::string url(const std::string& path, const std::string& host = "app.tavro.test") const;

  void serve_page(const std::string& path, const std::string& html);
  // A scripted JSON (or other) answer; see platform_double::ScriptedResponse.
  void script(platform_double::ScriptedResponse response);
  void script_json(const std::string& path, int status, const nlohmann::json& body,
                   platform_double::Persistence persistence = platform_double::Persistence::sticky);

  // The body of the `count`-th report with the key (1-based), waiting up to `timeout`.
  std::optional<nlohmann::json> wait_report(const std::string& key, std::chrono::milliseconds timeout = 30s,
                                            std::size_t count = 1);
  std::vector<platform_double::Report> reports(const std::string& key = "");

  std::vector<platform_double::RecordedRequest> requests_to(const std::string& path, std::size_t at_least = 0,
                                                            std::chrono::milliseconds timeout = 0ms);

 private:
  explicit TestDouble(std::unique_ptr<platform_double::PlatformDouble> server);
  std::unique_ptr<platform_double::PlatformDouble> m_server;
};

// A page that posts `body_js` (a JS expression) to /__report under `key` once
// `when` ("load" or "now") and otherwise shows `html`.
std::string reporting_page(const std::string& key, const std::string& body_js, const std::string& html = "",
                           const std::string& when = "load");

}  // namespace tavro::e2e
