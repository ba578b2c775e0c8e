// Following a sign-out made elsewhere: a raised marker clears the main web
// view's browsing data and sends it back to the start address.
#include "tavro/signin/watcher.hpp"

#include <pthread.h>

#include <chrono>
#include <tavro/shared_signin/log.hpp>
#include <tavro/shared_signin/vault_dir.hpp>
#include <tavro/url/url.hpp>
#include <thread>

namespace tavro::signin {

namespace {
constexpr auto kWatchInterval = std::chrono::milliseconds(1500);
// How the thread shows in the process's task list (at most 15 bytes).
constexpr const char* kThreadName = "signout-watcher";
}  // namespace

bool check_signed_out_elsewhere(const SignoutWatch& watch) {
  const std::int64_t stamp = shared_signin::read_signed_out_at(shared_signin::shared_vault_dir());
  const std::int64_t last = last_signed_out_at().load();
  if (stamp > last) {
    // Stored first so that a later check does not act on this value again.
    last_signed_out_at().store(stamp);
    shared_signin::log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)watch.window.clear_all_browsing_data();
    if (auto wall = url::Url::parse(watch.wall_address))
      return watch.window.navigate(wall->href()).has_value();
  }
  // Nothing new: the answer only tells whether the main web view still answers.
  return watch.window.url().has_value();
}

void signed_out_watcher(SignoutWatch watch) {
  // A name is only a label: a failure leaves the thread as it was.
  (void)pthread_setname_np(pthread_self(), kThreadName);
  do {
    std::this_thread::sleep_for(kWatchInterval);
  } while (check_signed_out_elsewhere(watch));
}

void on_main_window_event(const SignoutWatch& watch, const webview::WindowEvent& event) {
  if (event.kind == webview::WindowEventKind::FocusGained) (void)check_signed_out_elsewhere(watch);
}

}  // namespace tavro::signin
