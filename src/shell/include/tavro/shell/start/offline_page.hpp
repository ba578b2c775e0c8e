// The offline page: written into the main web view in place of WebKit's own
// error page when the main frame fails to load, retrying the start address
// every 10 s. install_offline_page: main thread (the layer's with_webview
// request). The text builders are pure: any thread.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace tavro::shell {

// WebView2's COREWEBVIEW2_WEB_ERROR_STATUS values that the offline page shows.
enum class WebErrorStatus : int {
  Unknown = 0,
  CertificateCommonNameIsIncorrect = 1,
  CertificateExpired = 2,
  CertificateIsInvalid = 5,
  ServerUnreachable = 6,
  Timeout = 7,
  ErrorHttpInvalidServerResponse = 8,
  ConnectionAborted = 9,
  ConnectionReset = 10,
  Disconnected = 11,
  CannotConnect = 12,
  HostNameNotResolved = 13,
  OperationCanceled = 14,
  RedirectFailed = 15,
  UnexpectedError = 16,
};

// The status a failed WebKit load stands for (nullptr or unknown: Unknown).
WebErrorStatus web_error_status(const GError* error);

// "&", "<", ">" and '"' as entities, in that order.
std::string escape_html(std::string_view text);

// The retry script's literal: quote_for_script with '<' and '>' escaped too.
std::string retry_literal(std::string_view start_address);

// The whole page for a failed load with `status`.
std::string offline_page_html(std::string_view title, std::string_view start_address, int status);

// Hangs the offline page on `view` for the rest of its life.
void install_offline_page(WebKitWebView* view, std::string title, std::string start_address);

}  // namespace tavro::shell
