// End-to-end helpers for the page-service tests: test pages, a recording
// stand-in for spd-say, the reaping of a second shell, and the windows as the
// window manager sees them. Test thread only; DISPLAY must name an X server
// with a window manager (the harness's).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavro::e2e_services {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The origin the testbed build treats as the platform's.
inline constexpr const char* kPlatformOrigin = "https://app.tavro.test";
// The testbed build's built-in panel address.
inline constexpr const char* kPanelAddress = "https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26";

// A page made of the shared helpers and the given script:
//   report(key, value)  posts value under the report key K + "-" + key;
//   call(name, args)    resolves to {ok, value} or {ok:false, error};
//   sleep(ms);
// K is the page's "k" query parameter.
std::string test_page(const std::string& script, const std::string& head = "");

// Makes this test process the reaper of orphaned descendants (a second shell
// started detached by the first one) and ends them by pid at scope exit. End
// the test's own children first.
class Descendants {
 public:
  Descendants();
  ~Descendants();
  std::vector<pid_t> children() const;
};

// A folder for PATH holding a recording spd-say: each run appends its
// arguments. Without the stand-in the folder is empty.
class FakeSpeech {
 public:
  enum class Install { Yes, No };
  explicit FakeSpeech(Install install = Install::Yes);
  ~FakeSpeech();
  void install();
  const std::filesystem::path& dir() const { return m_dir; }
  std::vector<std::vector<std::string>> calls() const;
  // Waits (hang guard) until there are at least `count` runs.
  std::vector<std::vector<std::string>> wait_for_calls(std::size_t count,
                                                       std::chrono::milliseconds timeout = 30s) const;

 private:
  std::filesystem::path m_dir;
};

// A top-level window as the window manager shows it.
struct WindowInfo {
  unsigned long id = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;  // client area, root coordinates
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = false;  // the window manager draws a frame around it
  bool active = false;     // it has the input focus
  bool mapped = false;
};

// The managed windows of one process (by _NET_WM_PID).
std::vector<WindowInfo> windows_of(pid_t pid);
int screen_width();
int screen_height();

// Polls (every 100 ms, hang guard `timeout`) until `pred` holds; gives the
// last value seen either way.
template <typename Get, typename Pred>
auto wait_until(Get get, Pred pred, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto value = get();
  while (!pred(value) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    value = get();
  }
  return value;
}

std::string describe(const std::vector<WindowInfo>& windows);

}  // namespace tavro::e2e_services
