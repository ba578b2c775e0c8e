#include "tavro/shell/start/offline_page.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <tavro/shell/quote.hpp>

namespace tavro::shell {
namespace {

constexpr std::string_view kPersianLine =
    "\u0628\u0647 \u06A9\u0627\u0631\u0633\u0627\u0632\u0650 \u062A\u0627\u0648\u0631\u0648 "
    "\u062F\u0633\u062A\u0631\u0633\u06CC \u0646\u06CC\u0633\u062A. \u067E\u06CC\u0648\u0646\u062F\u0650 "
    "\u0627\u06CC\u0646\u062A\u0631\u0646\u062A \u0631\u0627 \u0628\u0631\u0631\u0633\u06CC "
    "\u06A9\u0646\u06CC\u062F\u061B \u0647\u0631 \u062F\u0647 \u062B\u0627\u0646\u06CC\u0647 "
    "\u062E\u0648\u062F\u0645\u0627\u0646 \u062F\u0648\u0628\u0627\u0631\u0647 "
    "\u0645\u06CC\u200C\u06A9\u0648\u0634\u06CC\u0645.";
constexpr std::string_view kEnglishLine =
    "The Tavro server cannot be reached. Check the internet connection \u2014 we retry every 10 seconds.";
constexpr std::string_view kButtonText =
    "\u062F\u0648\u0628\u0627\u0631\u0647 \u0628\u06A9\u0648\u0634 \u00B7 Retry";
constexpr std::string_view kErrorPrefix = "\u06A9\u062F\u0650 \u062E\u0637\u0627 \u00B7 error ";

constexpr std::string_view kStyle =
    "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;"
    "font-family:Vazirmatn,\"Segoe UI\",Tahoma,sans-serif}\n"
    "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;"
    "gap:14px;padding:24px;text-align:center}\n"
    "h1{font-size:22px;margin:0}\n"
    "p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}\n"
    ".en{direction:ltr;font-size:13px;color:#7f8ea6}\n"
    "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;"
    "font-size:15px;cursor:pointer}\n"
    "small{color:#56657d;direction:ltr}\n";

struct OfflinePageState {
  std::string title;
  std::string start_address;
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The handler stands in for WebKit's own error page, so it always reports the
// failure as handled; a cancelled navigation shows nothing at all.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer user_data) {
  try {
    const auto& state = *static_cast<const OfflinePageState*>(user_data);
    auto status = web_error_status(error);
    if (status == WebErrorStatus::OperationCanceled) return TRUE;
    auto html = offline_page_html(state.title, state.start_address, static_cast<int>(status));
    webkit_web_view_load_alternate_html(view, html.c_str(), failing_uri, nullptr);
  } catch (...) {
    // Out of memory while building the page: leave the view as it is.
  }
  return TRUE;
}

void free_state(gpointer data, GClosure*) {
  delete static_cast<OfflinePageState*>(data);
}

}  // namespace

// WebKitGTK reports load failures as GErrors of several domains; each maps to
// the WebView2 status of the same meaning where there is an obvious one. A
// load stopped by the page, replaced by another or ended by a policy decision
// comes as WebKit's own cancellation and is OperationCanceled. GIO's
// cancellation is not one of those: it is the network stack giving up the
// connection it was opening for the load (WebKit hands a top-frame load the
// connection its preconnect is still opening, and the preconnect cancels it on
// its time-out or when it refuses the certificate), and nothing loads after
// it, so it is ConnectionAborted. Connection, DNS, time-out and TLS failures
// map to their namesakes; everything else is Unknown.
WebErrorStatus web_error_status(const GError* error) {
  if (error == nullptr) return WebErrorStatus::Unknown;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return WebErrorStatus::OperationCanceled;
      default:
        return WebErrorStatus::Unknown;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
               ? WebErrorStatus::OperationCanceled
               : WebErrorStatus::Unknown;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return WebErrorStatus::ConnectionAborted;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return WebErrorStatus::CannotConnect;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return WebErrorStatus::HostNameNotResolved;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return WebErrorStatus::ServerUnreachable;
      case G_IO_ERROR_TIMED_OUT:
        return WebErrorStatus::Timeout;
      case G_IO_ERROR_CONNECTION_CLOSED:  // the same code as G_IO_ERROR_BROKEN_PIPE
        return WebErrorStatus::ConnectionAborted;
      case G_IO_ERROR_NOT_CONNECTED:
        return WebErrorStatus::Disconnected;
      default:
        return WebErrorStatus::Unknown;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return WebErrorStatus::HostNameNotResolved;
  if (error->domain == G_TLS_ERROR) return WebErrorStatus::CertificateIsInvalid;
  return WebErrorStatus::Unknown;
}

std::string escape_html(std::string_view text) {
  std::string out(text);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  return out;
}

std::string retry_literal(std::string_view start_address) {
  auto literal = quote_for_script(start_address);
  replace_all(literal, "<", "\\u{3c}");
  replace_all(literal, ">", "\\u{3e}");
  return literal;
}

std::string offline_page_html(std::string_view title, std::string_view start_address, int status) {
  auto escaped_title = escape_html(title);
  std::string error_line(kErrorPrefix);
  error_line += std::to_string(status);

  std::string html;
  html += "<!doctype html>\n<html lang=\"fa\" dir=\"rtl\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  html += "<title>" + escaped_title + "</title>\n";
  html += "<style>\n";
  html += kStyle;
  html += "</style>\n</head>\n<body>\n<main>\n";
  html += "<div style=\"font-size:44px\">\U0001F4E1</div>\n";
  html += "<h1>" + escaped_title + "</h1>\n";
  html += "<p>" + std::string(kPersianLine) + "</p>\n";
  html += "<p class=\"en\">" + std::string(kEnglishLine) + "</p>\n";
  html += "<button id=\"r\">" + std::string(kButtonText) + "</button>\n";
  html += "<small>" + escape_html(error_line) + "</small>\n";
  html += "</main>\n<script>\n";
  html += "var U=" + retry_literal(start_address) + ";\n";
  html += "function go(){location.replace(U);}\n";
  html += "document.getElementById(\"r\").onclick=go;\n";
  html += "setInterval(go,10000);\n";
  html += "</script>\n</body>\n</html>\n";
  return html;
}

void install_offline_page(WebKitWebView* view, std::string title, std::string start_address) {
  if (view == nullptr) return;
  auto state =
      std::make_unique<OfflinePageState>(OfflinePageState{std::move(title), std::move(start_address)});
  g_signal_connect_data(view, "load-failed", G_CALLBACK(on_load_failed), state.release(), free_state,
                        GConnectFlags(0));
}

}  // namespace tavro::shell
