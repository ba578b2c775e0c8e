// The fixture of the page-service tests: page paths and report keys unique to
// the running test, and the shell started on one of those pages.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "shell_e2e.hpp"

namespace tavro::e2e_services {

class ServicesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = harness_missing(); !why.empty()) GTEST_SKIP() << why;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_key = unique_prefix() + "-" + info->test_suite_name() + "-" + info->name();
  }
  void TearDown() override {
    if (HasFailure() && m_shell) std::cerr << "shell output:\n" << m_shell->output() << "\n";
    m_shell.reset();
  }

  // A page path of this test.
  std::string path(const std::string& name) const { return "/e2e/" + m_key + "/" + name; }
  // The address of a page of this test, carrying the report key.
  std::string address(const std::string& name, const std::string& query = "") const {
    return std::string(platform_origin) + path(name) + "?k=" + m_key + query;
  }
  const std::string& key() const { return m_key; }

  void add_page(const std::string& name, const std::string& script,
                const std::vector<DoubleClient::Header>& headers = {}) {
    m_double.add_page(path(name), test_page(script), headers);
  }

  // The first report the page posted as report(what, ...).
  Json report(const std::string& what, std::chrono::milliseconds timeout = 60s) {
    auto bodies = m_double.reports(m_key + "-" + what, 1, timeout);
    if (bodies.empty()) {
      ADD_FAILURE() << "no report '" << what << "'"
                    << (m_shell ? "\nshell output:\n" + m_shell->output() : "");
      return Json();
    }
    return bodies.front();
  }
  std::vector<Json> reports_now(const std::string& what) { return m_double.reports_now(m_key + "-" + what); }

  ShellProcess& start_shell(std::vector<std::string> args,
                            std::optional<std::filesystem::path> path_prefix = std::nullopt,
                            std::map<std::string, std::string> env = {}) {
    ShellProcess::Options options;
    options.args = std::move(args);
    options.path_prefix = std::move(path_prefix);
    options.env = std::move(env);
    m_shell = std::make_unique<ShellProcess>(options);
    return *m_shell;
  }
  ShellProcess& shell() { return *m_shell; }

  // The windows of the shell, once `pred` holds (or the hang guard ends).
  template <typename Pred>
  std::vector<WindowInfo> windows_when(Pred pred, std::chrono::milliseconds timeout = 20s) {
    return wait_until([this] { return windows_of(m_shell->pid()); }, pred, timeout);
  }

  DoubleClient m_double;

 private:
  std::string m_key;
  std::unique_ptr<ShellProcess> m_shell;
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
