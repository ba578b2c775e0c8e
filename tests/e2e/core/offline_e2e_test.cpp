// The offline page on the real binary: the platform unreachable at start,
// then back; the retry goes to the exact start address.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <tavro/handle.hpp>
#include <tavro/url/url.hpp>

#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {

// The offline page's dark ground fills the client area around its centre column.
bool shows_offline_page(const WindowInfo&) {
  auto pixel = screen_pixel(40, 200);
  return pixel && *pixel == 0x0b1220;
}

// A port on loopback whose connections the kernel completes and nobody reads:
// a server that takes the connection and never answers.
UniqueFd silent_listener(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0)
    return UniqueFd();
  return fd;
}

TEST_F(CoreE2E, OfflineAtStartThenThePanelLoadsOnceThePlatformIsBack) {
  stop_double();
  start_shell({});
  auto windows =
      windows_when([](const auto& w) { return w.size() == 1 && w[0].maximized && shows_offline_page(w[0]); });
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(shows_offline_page(windows[0])) << std::hex << screen_pixel(40, 200).value_or(0);

  start_double();
  platform().serve_page("/app/robotics", page("back", "{u: window.__TV_PANEL_URL, href: location.href}"));
  auto seen = report("back", 30s);  // the page retries every 10 s
  EXPECT_EQ(seen["href"], kPanel);
  EXPECT_EQ(seen["u"], kPanel);
  auto requests = platform().requests_to("/app/robotics");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().query, "standalone=1&sv=1.0.0.26");
  windows = windows_when([](const auto& w) { return w.size() == 1 && !shows_offline_page(w[0]); }, 10s);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(shows_offline_page(windows[0]));
}

// A start address that could end the retry script's string or its element:
// the retry still parses and goes to exactly that address.
TEST_F(CoreE2E, RetryOfAStartAddressWithQuotesBackslashAndScriptEnd) {
  const std::string start = "https://app.tavro.test:8443/e2e/o?a=\"q\"&b=\\&c=</script><b>x</b>";
  start_shell({start});
  auto windows = windows_when([](const auto& w) { return w.size() == 1 && shows_offline_page(w[0]); });
  ASSERT_EQ(windows.size(), 1u);

  auto other = TestDouble::start(8443);
  ASSERT_TRUE(other) << other.error();
  (*other)->serve_page("/e2e/o", page("retried", "{u: window.__TV_PANEL_URL, href: location.href}"));
  auto seen = (*other)->wait_report("retried", 30s);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["u"], start);
  EXPECT_EQ((*seen)["href"], url::Url::parse(start)->href());
}

// /e2e/slow answers 20 s late: a navigation to it is still under way when the
// page stops or replaces it.
void serve_slow_page(TestDouble& platform) {
  platform_double::ScriptedResponse slow;
  slow.path = "/e2e/slow";
  slow.body = "<p>late</p>";
  slow.content_type = "text/html";
  slow.delay_ms = 20000;
  platform.script(slow);
}

// A navigation the page itself stops (status "cancelled") leaves the page as it is.
TEST_F(CoreE2E, CancelledNavigationShowsNoOfflinePage) {
  serve_slow_page(platform());
  platform().serve_page(
      "/app/robotics",
      page("first", "{n: 1}") +
          "<script>addEventListener('load', () => { location.assign('/e2e/slow'); "
          "setTimeout(() => { window.stop(); fetch('/__report?key=stopped', {method: 'POST', "
          "body: JSON.stringify({href: location.href})}); }, 1000); });</script>");
  start_shell({});
  auto stopped = report("stopped");
  EXPECT_EQ(stopped["href"], kPanel);
  std::this_thread::sleep_for(1s);
  auto windows = windows_of(shell().pid());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(shows_offline_page(windows[0]));
}

// A navigation that another one replaces before it ends (status "cancelled"):
// the second one loads, no offline page takes its place.
TEST_F(CoreE2E, NavigationReplacedByAnotherShowsNoOfflinePage) {
  serve_slow_page(platform());
  platform().serve_page("/e2e/second", page("second", "{href: location.href}"));
  platform().serve_page("/app/robotics",
                        page("first", "{n: 1}") +
                            "<script>addEventListener('load', () => { location.assign('/e2e/slow'); "
                            "setTimeout(() => location.assign('/e2e/second'), 1000); });</script>");
  start_shell({});
  EXPECT_EQ(report("second")["href"], "https://app.tavro.test/e2e/second");
  std::this_thread::sleep_for(1s);
  auto windows = windows_of(shell().pid());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(shows_offline_page(windows[0]));
}

// A platform that takes the connection and never answers: the load fails in
// the end, so the offline page comes, and its retry reaches the platform once
// it answers again.
TEST_F(CoreE2E, PlatformThatNeverAnswersBringsTheOfflinePage) {
  const std::string start = "https://app.tavro.test:8444/e2e/silent";
  auto silent = silent_listener(8444);
  ASSERT_TRUE(silent);
  start_shell({start});
  // A hang guard: WebKit gives such a connection up after its own time-outs.
  auto windows = windows_when([](const auto& w) { return w.size() == 1 && shows_offline_page(w[0]); }, 90s);
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(shows_offline_page(windows[0]));

  silent.reset();
  auto other = TestDouble::start(8444);
  ASSERT_TRUE(other) << other.error();
  (*other)->serve_page("/e2e/silent", page("answered", "{href: location.href}"));
  auto seen = (*other)->wait_report("answered", 30s);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["href"], start);
}

}  // namespace
}  // namespace tavro::e2e::core
