// tavro-bench-floor [--ca FILE] [--hop] URL
// The benchmark's floor: the least a GTK 3 + WebKitGTK 4.1 program does to
// show a page in one window. It trusts the extra CA the way the testbed shell
// does (verify the failed certificate, allow it for the host, load again; a
// first load the network stack gives up goes once more) and offers pages one
// script message handler with reply, "floor", that reads its argument as a
// handler that uses it would and answers with the number of UTF-8 bytes it
// read, the counterpart of a trivial command. Its window has the size of the
// shell's main window: 1280 × 800, maximized. Prints "load-finished" once the
// first top-frame load has finished.
//
// With --hop the same handler is also offered in an isolated world,
// "floor-hop", whose script passes on each call that the page dispatches on
// its document as an event and dispatches the answer back the same way: the
// least a program does whose calls cross from the page's world into one the
// page cannot reach, so that the benchmark can tell what such a hop costs by
// itself. Without it the floor has no second world and no script at all.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tavro/handle.hpp"

namespace {

using UriPtr = tavro::UniquePtr<g_uri_unref>;
using StrvPtr = tavro::UniquePtr<g_strfreev>;

struct Floor {
  tavro::GObjectRef<GTlsDatabase> extra_ca;
  bool reported = false;
  bool current_load_failed = false;  // a failed load also ends in "finished"
  bool allowed = false;              // the extra CA let the page's host through
  bool lost_load_again = false;      // a given-up first load went once more
};

gboolean on_tls_error(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                      GTlsCertificateFlags, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  if (!floor->extra_ca) return FALSE;
  tavro::GErrorPtr error;
  UriPtr uri(g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr));
  if (!uri || !g_uri_get_host(uri.get())) return FALSE;
  const std::string host = g_uri_get_host(uri.get());
  auto identity = tavro::GObjectRef<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), 443));
  GTlsCertificateFlags flags = g_tls_database_verify_chain(
      floor->extra_ca.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
      G_TLS_DATABASE_VERIFY_NONE, nullptr, error.out());
  if (flags != 0 || error) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                    host.c_str());
  floor->allowed = true;
  floor->current_load_failed = true;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  if (event == WEBKIT_LOAD_STARTED) floor->current_load_failed = false;
  if (event != WEBKIT_LOAD_FINISHED || floor->reported || floor->current_load_failed) return;
  floor->reported = true;
  std::puts("load-finished");
  std::fflush(stdout);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  floor->current_load_failed = true;
  // As in the testbed shell: a preconnect that refuses the certificate itself
  // cancels the connection the load was handed, and no TLS error comes.
  if (floor->extra_ca && !floor->allowed && !floor->lost_load_again &&
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && g_str_has_prefix(uri, "https:")) {
    floor->lost_load_again = true;
    webkit_web_view_load_uri(view, uri);
    return TRUE;
  }
  std::fprintf(stderr, "tavro-bench-floor: load of %s failed: %s\n", uri, error->message);
  return FALSE;
}

// The argument's text as UTF-8, the least a handler that uses its argument
// does: each string of an object as it is, anything else as JSON.
std::size_t read_text(JSCValue* value) {
  tavro::GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  return text ? std::strlen(text.get()) : 0;
}

std::size_t read_argument(JSCValue* value) {
  if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return read_text(value);
  std::size_t bytes = 0;
  StrvPtr names(jsc_value_object_enumerate_properties(value));
  for (gchar** name = names.get(); name && *name; ++name)
    bytes += read_text(tavro::GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(value, *name)).get());
  return bytes;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  const auto bytes = static_cast<double>(read_argument(value));
  auto answer = tavro::GObjectRef<JSCValue>::adopt(jsc_value_new_number(jsc_value_get_context(value), bytes));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

// Top frame only, like the shell's own relay; the page's text reaches the
// handler and the answer goes back as it is.
constexpr const char* kHopScript = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.floorhop;
  if (!handler) return;
  var doc = document;
  doc.addEventListener('__floor_hop__', function (ev) {
    handler.postMessage(ev.detail).then(function (answer) {
      doc.dispatchEvent(new CustomEvent('__floor_hop_reply__', { detail: answer }));
    });
  });
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Floor floor;
  const char* url = nullptr;
  bool hop = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hop") == 0) {
      hop = true;
      continue;
    }
    if (std::strcmp(argv[i], "--ca") == 0 && i + 1 < argc) {
      tavro::GErrorPtr error;
      floor.extra_ca =
          tavro::GObjectRef<GTlsDatabase>::adopt(g_tls_file_database_new(argv[++i], error.out()));
      if (!floor.extra_ca) {
        std::fprintf(stderr, "tavro-bench-floor: %s\n", error ? error.get()->message : "bad CA file");
        return 1;
      }
    } else {
      url = argv[i];
    }
  }
  if (!url) {
    std::fputs("usage: tavro-bench-floor [--ca FILE] [--hop] URL\n", stderr);
    return 64;
  }

  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), &floor);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  if (hop) {
    g_signal_connect(content, "script-message-with-reply-received::floorhop", G_CALLBACK(on_message), &floor);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floorhop", "floor-hop");
    auto* script = webkit_user_script_new_for_world(kHopScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "floor-hop",
                                                    nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), &floor);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &floor);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &floor);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_main();
  return 0;
}
