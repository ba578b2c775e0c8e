// Fixture of the shell-core end-to-end tests: a private network with a
// platform double the test can stop and start again, the testbed binary as a
// child with a stand-in `reg` first on PATH, and the shell's windows as the
// window manager sees them. Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tavro/e2e/child.hpp>
#include <tavro/e2e/harness.hpp>
#include <tavro/e2e/test_double.hpp>
#include <thread>
#include <vector>

namespace tavro::e2e::core {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kPanel = "https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26";
inline const std::string kEnglishTitle = "Robotics & Reinforcement Learning";
inline const std::string kPersianTitle =
    "\u0631\u0648\u0628\u0627\u062A\u06CC\u06A9 \u0648 \u06CC\u0627\u062F\u06AF\u06CC\u0631\u06CC\u0650 "
    "\u062A\u0642\u0648\u06CC\u062A\u06CC";

// A top-level window of a process, as the window manager shows it.
struct WindowInfo {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;  // client area
  bool maximized = false;
};
std::vector<WindowInfo> windows_of(pid_t pid);
// Asks the window manager to leave the maximized state (EWMH).
void request_unmaximize(unsigned long id);
// Asks the X server for a new client size, as a user's drag would.
void request_size(unsigned long id, int width, int height);
// The colour of one pixel of the screen, 0xRRGGBB.
std::optional<unsigned> screen_pixel(int x, int y);

class CoreE2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestDouble& platform() { return *m_double; }
  void start_double(int port = 443);
  void stop_double() { m_double.reset(); }

  // The testbed with `args`; sign-in off unless `env` says otherwise; the
  // locale English unless `env` says otherwise.
  Child& start_shell(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                     std::vector<std::string> unset = {});
  Child& shell() { return *m_shell; }
  // Later shells start through `prefix` (a program and its first arguments),
  // given the testbed and its arguments after those; empty: directly.
  void start_through(std::vector<std::string> prefix) { m_launcher = std::move(prefix); }

  // The stand-in `reg` prints this (after logging its arguments and environment).
  void set_reg_output(const std::string& text);
  std::vector<std::string> reg_calls() const;
  std::map<std::string, std::string> reg_environment(std::chrono::milliseconds guard = 30s) const;

  // The windows of the shell once `pred` holds (or the hang guard ends).
  template <typename Pred>
  std::vector<WindowInfo> windows_when(Pred pred, std::chrono::milliseconds guard = 30s) {
    auto deadline = std::chrono::steady_clock::now() + guard;
    auto found = windows_of(m_shell->pid());
    while (!pred(found) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      found = windows_of(m_shell->pid());
    }
    return found;
  }

  // The first report under `key`, or null after the hang guard.
  Json report(const std::string& key, std::chrono::milliseconds guard = 45s, std::size_t count = 1);

  const std::filesystem::path& scratch() const { return m_scratch->path(); }

 private:
  std::unique_ptr<TestDouble> m_double;
  std::unique_ptr<TempDir> m_scratch;
  std::unique_ptr<Child> m_shell;
  std::vector<std::string> m_launcher;
};

// A page that reports `body_js` under `key` when loaded; `html` goes in the body.
std::string page(const std::string& key, const std::string& body_js, const std::string& html = "");

}  // namespace tavro::e2e::core
