// Web content runs in WebKit's web-process sandbox (bubblewrap with
// xdg-dbus-proxy in front of the session bus): a page, or a renderer exploit
// in it, sees none of the user's files. Everything the shell itself does with
// files stays in this process.
//
// Where the sandbox cannot start, WebKit ends this process from inside its own
// launch code with a fatal log message, or its web process dies before the
// first page commits and leaves a blank window. Either way the shell ends with
// one line that says so and how to run without the sandbox.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <tavro/webview/fatal.hpp>

#include "app_state.hpp"

namespace tavro::webview {

namespace {

// Process-wide: once a page has committed, a web process started in its
// sandbox here, and later failures are not the sandbox's.
std::atomic<bool> g_web_content_started{false};

// WebKit's own switch: set to anything but "0", it runs web content unsandboxed.
bool sandbox_applies() {
  const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  return off == nullptr || std::string_view(off) == "0";
}

// Before any page has committed, with the sandbox on, web content that cannot
// start is taken for a sandbox that cannot.
bool sandbox_to_blame() {
  return !g_web_content_started.load() && sandbox_applies();
}

[[noreturn]] void report_sandbox_failure(std::string_view cause) {
  std::string line = "web content sandbox (bubblewrap) could not start: ";
  for (char c : cause) line += c == '\n' || c == '\r' ? ' ' : c;
  line += "; WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 runs web content unsandboxed, at your own risk";
  fatal(line);
}

// WebKit's fatal messages carry no log domain. Any thread.
void on_fatal_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (sandbox_to_blame()) report_sandbox_failure(message ? message : "");
  g_log_default_handler(domain, level, message, nullptr);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_CRASHED && sandbox_to_blame())
    report_sandbox_failure("the web process ended as it started");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_web_content_started.store(true);
}

}  // namespace

void enable_sandbox(WebKitWebContext* context) {
  static std::once_flag handler_once;
  std::call_once(handler_once, [] {
    g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      on_fatal_message, nullptr);
  });
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void attach_sandbox_watch(WindowRecord& record) {
  // Disconnected with the window's other view handlers, by the record's address.
  g_signal_connect(record.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &record);
  g_signal_connect(record.view, "load-changed", G_CALLBACK(on_load_changed), &record);
}

}  // namespace tavro::webview
