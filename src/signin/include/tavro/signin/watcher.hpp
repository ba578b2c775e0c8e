// The sign-out watcher: a sign-out made in another shell clears the main web
// view's browsing data and reloads the start address.
// shared_signin_enabled, last_signed_out_at and check_signed_out_elsewhere:
// any thread (the window handle carries web-view requests to the main thread).
// on_main_window_event: main thread. signed_out_watcher: the body of its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <tavro/webview/window.hpp>

namespace tavro::signin {

struct SignoutWatch {
  webview::WebviewWindow window;  // the main window; the handle does not keep it open
  std::string wall_address;       // the start address
};

// On unless TAVRO_SHARED_SIGNIN, trimmed of Unicode white space, is exactly
// "0". Reads the environment at every call.
bool shared_signin_enabled();

// The sign-out marker value this process takes as already dealt with; 0 at start.
std::atomic<std::int64_t>& last_signed_out_at();

// Acts on a marker newer than last_signed_out_at (log line, clearing, navigation
// to the wall address). True while the main web view can still be reached.
bool check_signed_out_elsewhere(const SignoutWatch& watch);

// Names its thread "signout-watcher", then checks every 1.5 s, the first time
// 1.5 s after it starts; returns on the first check that answers false.
void signed_out_watcher(SignoutWatch watch);

// The focus listener: a check on every focus gain, nothing on other events.
void on_main_window_event(const SignoutWatch& watch, const webview::WindowEvent& event);

}  // namespace tavro::signin
