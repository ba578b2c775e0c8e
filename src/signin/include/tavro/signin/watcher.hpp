// The sign-out watcher: a sign-out made in another shell clears the main web
// view's browsing data and reloads the start address.
// shared_signin_enabled and last_signed_out_at: any thread. on_main_window_event:
// main thread. signed_out_watcher: the body of its own thread.
#pragma once

#include <tavro/webview/window.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace tavro::signin {

struct SignoutWatch {
  webview::WebviewWindow window;
  std::string wall_address;
};

// Reads the environment at every call.
bool shared_signin_enabled();

// The sign-out marker value this process takes as already dealt with.
std::atomic<std::int64_t>& last_signed_out_at();

void on_main_window_event(const SignoutWatch& watch, const webview::WindowEvent& event);
void signed_out_watcher(SignoutWatch watch);

}  // namespace tavro::signin
