// tavro-bench-floor [--ca FILE] URL
// The benchmark's floor: the least a GTK 3 + WebKitGTK 4.1 program does to
// show a page in one window. It trusts the extra CA the way the testbed shell
// does (verify the failed certificate, allow it for the host, load again) and
// offers pages one script message handler with reply, "floor", that answers
// every message at once with `true`, the counterpart of a trivial command.
// Prints "load-finished" once the first top-frame load has finished.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tavro/handle.hpp"

namespace {

using UriPtr = tavro::UniqueHandle<GUri*, tavro::PointerDeleter<GUri, g_uri_unref>>;

struct Floor {
  tavro::GObjectRef<GTlsDatabase> extra_ca;
  bool reported = false;
  bool current_load_failed = false;  // a failed load also ends in "finished"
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

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  static_cast<Floor*>(data)->current_load_failed = true;
  std::fprintf(stderr, "tavro-bench-floor: load of %s failed: %s\n", uri, error->message);
  return FALSE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  auto answer = tavro::GObjectRef<JSCValue>::adopt(jsc_value_new_boolean(context, TRUE));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Floor floor;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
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
    std::fputs("usage: tavro-bench-floor [--ca FILE] URL\n", stderr);
    return 64;
  }

  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), &floor);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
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
