// The sign-out check and the focus listener on a real main window. The
// application runs once; a scenario thread drives it and records what it saw,
// the tests then judge the record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <tavro/shared_signin/vault_dir.hpp>
#include <tavro/signin/watcher.hpp>
#include <tavro/webview/app.hpp>
#include <thread>

namespace tavro::signin::testing {
std::string_view blank_page_brotli();
}

namespace {

namespace wv = tavro::webview;
namespace ss = tavro::shared_signin;
using namespace std::chrono_literals;
using tavro::signin::last_signed_out_at;

struct Seen {
  std::string failure;
  std::string dir;
  // last_signed_out_at after each event given to the focus listener, marker 100.
  std::int64_t after_lost = -1, after_moved = -1, after_resized = -1, after_gained = -1;
  std::string log_after_gained;
  bool alive_check = false;           // a check with nothing new, window open
  std::string log_after_alive_check;  // nothing more for the same marker
  std::int64_t after_negative = -1;   // a negative marker with last at 0
  bool watcher_followed = false;      // the watcher acted on two markers in turn, window open
  bool watcher_ran_until_close = false;
  bool check_after_close = true;  // the window gone
  bool watcher_ended = false;     // the watcher thread returned after the close
};
Seen g_seen;

std::int64_t on_event(const wv::AppHandle& app, const tavro::signin::SignoutWatch& watch,
                      wv::WindowEventKind kind) {
  (void)app.run_on_main_sync([&] { tavro::signin::on_main_window_event(watch, wv::WindowEvent{kind}); });
  return last_signed_out_at().load();
}

void scenario(wv::AppHandle app) {
  auto window = app.get_webview_window("main");
  if (!window) {
    g_seen.failure = "no main window";
    app.exit(0);
    return;
  }
  // The wall address does not parse: the check then only clears, it does not navigate.
  const tavro::signin::SignoutWatch watch{*window, "not an address"};
  const auto dir = ss::shared_vault_dir();
  (void)ss::ensure_vault_dir(dir);
  (void)ss::write_signed_out_at(dir, 100);
  last_signed_out_at().store(0);

  g_seen.after_lost = on_event(app, watch, wv::WindowEventKind::FocusLost);
  g_seen.after_moved = on_event(app, watch, wv::WindowEventKind::Moved);
  g_seen.after_resized = on_event(app, watch, wv::WindowEventKind::Resized);
  ::testing::internal::CaptureStderr();
  g_seen.after_gained = on_event(app, watch, wv::WindowEventKind::FocusGained);
  g_seen.log_after_gained = ::testing::internal::GetCapturedStderr();

  ::testing::internal::CaptureStderr();
  g_seen.alive_check = tavro::signin::check_signed_out_elsewhere(watch);
  g_seen.log_after_alive_check = ::testing::internal::GetCapturedStderr();

  (void)ss::write_signed_out_at(dir, -5);
  last_signed_out_at().store(0);
  (void)tavro::signin::check_signed_out_elsewhere(watch);
  g_seen.after_negative = last_signed_out_at().load();

  auto watcher = std::async(std::launch::async, [w = watch] { tavro::signin::signed_out_watcher(w); });
  // Each marker is taken by one of the watcher's checks: two checks with the
  // window open, and it is still running after them.
  g_seen.watcher_followed = true;
  for (const std::int64_t marker : {200, 300}) {
    (void)ss::write_signed_out_at(dir, marker);
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (last_signed_out_at().load() != marker && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(20ms);
    g_seen.watcher_followed &= last_signed_out_at().load() == marker;
  }
  g_seen.watcher_ran_until_close = watcher.wait_for(0s) == std::future_status::timeout;
  (void)window->close();
  // A hang guard only: the watcher asks every 1.5 s.
  g_seen.watcher_ended = watcher.wait_for(30s) == std::future_status::ready;
  // One that never ends fails the test instead of hanging it in the future's destructor.
  if (!g_seen.watcher_ended) (void)new std::future<void>(std::move(watcher));
  g_seen.check_after_close = tavro::signin::check_signed_out_elsewhere(watch);
  app.exit(0);
}

void run_application() {
  if (!std::getenv("DISPLAY")) {
    g_seen.failure = "no DISPLAY: run under tests/harness/with-harness";
    return;
  }
  char pattern[] = "/tmp/signin-window-XXXXXX";
  if (!mkdtemp(pattern)) {
    g_seen.failure = "mkdtemp failed";
    return;
  }
  g_seen.dir = pattern;
  setenv("TAVRO_SIGNIN_DIR", (std::string(pattern) + "/vault").c_str(), 1);

  wv::AppContext context;
  context.config.product_name = "Sign-in Window Test";
  context.config.version = "1.0.0";
  context.config.identifier = "io.tavro.test.signinwindow";
  auto page = tavro::signin::testing::blank_page_brotli();
  context.assets["/index.html"] = {"text/html", std::vector<std::uint8_t>(page.begin(), page.end())};
  std::thread driver;
  auto built = wv::Builder()
                   .setup([&driver](wv::AppHandle& app) -> std::expected<void, std::string> {
                     wv::WindowSettings settings;
                     settings.label = "main";
                     settings.url = wv::WindowUrl::app("index.html");
                     auto made = app.create_window(std::move(settings));
                     if (!made) return std::unexpected(made.error());
                     // Keeps the loop running once the main window is closed.
                     wv::WindowSettings other;
                     other.label = "other";
                     other.url = wv::WindowUrl::app("index.html");
                     auto kept = app.create_window(std::move(other));
                     if (!kept) return std::unexpected(kept.error());
                     driver = std::thread(scenario, app);
                     return {};
                   })
                   .build(std::move(context));
  if (!built) {
    g_seen.failure = built.error();
    return;
  }
  built->run();
  if (driver.joinable()) driver.join();
}

const std::string kLine =
    "[tavro-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class WatcherWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(g_seen.failure, ""); }
};

TEST_F(WatcherWindow, OnlyFocusGainedRunsTheCheck) {
  EXPECT_EQ(g_seen.after_lost, 0);
  EXPECT_EQ(g_seen.after_moved, 0);
  EXPECT_EQ(g_seen.after_resized, 0);
  EXPECT_EQ(g_seen.after_gained, 100);
  // Other libraries may write to standard error meanwhile; the line is there once.
  EXPECT_EQ(count_of(g_seen.log_after_gained, kLine), 1u) << g_seen.log_after_gained;
}

TEST_F(WatcherWindow, SameOrOlderMarkerCausesNothing) {
  EXPECT_TRUE(g_seen.alive_check);
  EXPECT_EQ(count_of(g_seen.log_after_alive_check, "[tavro-signin]"), 0u);
  EXPECT_EQ(g_seen.after_negative, 0);
}

TEST_F(WatcherWindow, WatcherEndsOnceTheMainWindowIsGone) {
  EXPECT_TRUE(g_seen.watcher_followed);
  EXPECT_TRUE(g_seen.watcher_ran_until_close);
  EXPECT_TRUE(g_seen.watcher_ended);
  EXPECT_FALSE(g_seen.check_after_close);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]).starts_with("--gtest_list_tests");
  if (!listing) run_application();
  const int result = RUN_ALL_TESTS();
  if (!g_seen.dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_seen.dir, ignored);
  }
  return result;
}
