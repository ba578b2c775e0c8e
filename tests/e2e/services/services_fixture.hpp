// The fixture of the page-service tests: the harness's end-to-end fixture
// (private network, own platform double), page paths and report keys of the
// running test, and the testbed shell started on one of those pages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <tavro/e2e/fixture.hpp>

#include "shell_e2e.hpp"

namespace tavro::e2e_services {

class ServicesE2E : public tavro::e2e::E2eTest {
 protected:
  void SetUp() override {
    tavro::e2e::E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_key = std::string(info->test_suite_name()) + "-" + info->name();
  }
  void TearDown() override {
    if (HasFailure() && m_shell) std::cerr << "shell output:\n" << m_shell->out() << m_shell->err() << "\n";
    stop_shell();
    tavro::e2e::E2eTest::TearDown();
  }

  // A page path of this test.
  std::string path(const std::string& name) const { return "/e2e/" + m_key + "/" + name; }
  // The address of a page of this test, carrying the report key.
  std::string address(const std::string& name, const std::string& query = "") const {
    return std::string(kPlatformOrigin) + path(name) + "?k=" + m_key + query;
  }
  const std::string& key() const { return m_key; }

  struct Header {
    std::string name, value;
  };
  void serve(const std::string& page_path, const std::string& body, const std::vector<Header>& headers = {}) {
    platform_double::Page page;
    page.path = page_path;
    page.body = body;
    for (const auto& header : headers) page.headers.emplace_back(header.name, header.value);
    platform().state().register_page(std::move(page));
  }
  void add_page(const std::string& name, const std::string& script, const std::vector<Header>& headers = {}) {
    serve(path(name), test_page(script), headers);
  }

  // The bodies of the reports under the full key, once there are `count`
  // (or the hang guard has passed).
  std::vector<Json> reports_under(const std::string& full_key, std::size_t count,
                                  std::chrono::milliseconds timeout = 60s) {
    std::vector<Json> bodies;
    for (const auto& r : platform().state().reports(full_key, count, timeout)) bodies.push_back(r.body);
    return bodies;
  }
  // The first report the page posted as report(what, ...).
  Json report(const std::string& what, std::chrono::milliseconds timeout = 60s) {
    auto bodies = reports_under(m_key + "-" + what, 1, timeout);
    if (bodies.empty()) {
      ADD_FAILURE() << "no report '" << what << "'\n" << traffic();
      return Json();
    }
    return bodies.front();
  }
  // What the double saw, for a failure's message.
  std::string traffic() {
    std::string out = "requests:";
    for (const auto& r : platform().state().requests({})) out += " " + r.host + r.path;
    out += "\nreports:";
    for (const auto& r : platform().state().reports(""))
      out += " " + r.key + "=" + r.body.dump().substr(0, 300);
    return out;
  }
  std::vector<Json> reports_now(const std::string& what) { return reports_under(m_key + "-" + what, 0, 0ms); }

  // The shared sign-in has its own tests; here it would only delay the window.
  tavro::e2e::Child& start_shell(std::vector<std::string> args,
                                 std::optional<std::filesystem::path> path_prefix = std::nullopt,
                                 std::map<std::string, std::string> env = {}) {
    tavro::e2e::ChildOptions options;
    options.args = std::move(args);
    options.env_set = std::move(env);
    options.env_set.try_emplace("TAVRO_SHARED_SIGNIN", "0");
    if (path_prefix) {
      const char* path = std::getenv("PATH");
      options.env_set["PATH"] = path_prefix->string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    m_shell = start_testbed(options);
    if (!m_shell) throw std::runtime_error("the testbed did not start");
    return *m_shell;
  }
  tavro::e2e::Child& shell() { return *m_shell; }
  void stop_shell() {
    if (m_shell) m_shell->stop();
    m_shell.reset();
  }

  // The windows of the shell, once `pred` holds (or the hang guard ends).
  template <typename Pred>
  std::vector<WindowInfo> windows_when(Pred pred, std::chrono::milliseconds timeout = 20s) {
    return wait_until([this] { return windows_of(m_shell->pid()); }, pred, timeout);
  }

 private:
  std::string m_key;
  std::unique_ptr<tavro::e2e::Child> m_shell;
};

// Finds the one window with that title, or null.
inline const WindowInfo* titled(const std::vector<WindowInfo>& windows, const std::string& title) {
  const WindowInfo* found = nullptr;
  for (const auto& w : windows) {
    if (w.title == title) {
      if (found) return nullptr;
      found = &w;
    }
  }
  return found;
}

}  // namespace tavro::e2e_services
