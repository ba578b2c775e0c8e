// The extra CA a build may trust besides the system store (the testbed's
// test CA). A certificate the system refused is let through only when it
// verifies against that CA for the very host it was presented for.
#include "app_state.hpp"

namespace tavro::webview {

namespace {

bool verifies_for(GTlsCertificate* certificate, const char* host,
                  const std::vector<GObjectRef<GTlsCertificate>>& roots) {
  GObjectRef<GSocketConnectable> identity =
      GObjectRef<GSocketConnectable>::adopt(g_network_address_new(host, 443));
  for (const auto& root : roots) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, identity.get(), root.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (flags == 0) return true;
  }
  return false;
}

// The other names the same certificate is valid for, each verified afresh:
// pages of the test set-up load frames and requests from those hosts too,
// and WebKit asks only about the top-frame load.
void allow_other_names(AppState& state, GTlsCertificate* certificate) {
  GPtrArray* names = g_tls_certificate_get_dns_names(certificate);
  if (!names) return;
  for (guint i = 0; i < names->len; ++i) {
    auto* bytes = static_cast<GBytes*>(g_ptr_array_index(names, i));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string name(data, size);
    if (name.empty() || name.find('*') != std::string::npos || state.tls_allowed.contains(name)) continue;
    if (!verifies_for(certificate, name.c_str(), state.extra_ca)) continue;
    webkit_web_context_allow_tls_certificate_for_host(state.web_context.get(), certificate, name.c_str());
    state.tls_allowed.insert(name);
  }
  g_ptr_array_unref(names);
}

std::string host_of(const char* address) {
  UniquePtr<g_uri_unref> uri(g_uri_parse(address, G_URI_FLAGS_NONE, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  return host ? host : "";
}

gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer data) {
  auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!state || state->extra_ca.empty() || !certificate) return FALSE;
  const std::string host = host_of(failing_uri);
  // Already let through once and still failing: never loop on reloads.
  if (host.empty() || state->tls_allowed.contains(host)) return FALSE;
  if (!verifies_for(certificate, host.c_str(), state->extra_ca)) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(state->web_context.get(), certificate, host.c_str());
  state->tls_allowed.insert(host);
  allow_other_names(*state, certificate);
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

// The refusal can get lost: WebKit hands a top-frame load the connection its
// preconnect is still opening, and a preconnect that refuses the certificate
// itself cancels that connection, so the load fails as GIO's cancellation and
// no TLS error comes. A load that fails so, to a host not let through yet, goes
// once more on a connection of its own, whose refusal does come. Once per host:
// the same failure also ends a load to a host that never answers.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return FALSE;
  auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!state || state->extra_ca.empty() || !g_str_has_prefix(failing_uri, "https:")) return FALSE;
  const std::string host = host_of(failing_uri);
  if (host.empty() || state->tls_allowed.contains(host) || !state->tls_reloaded.insert(host).second)
    return FALSE;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

void delete_weak_state(gpointer p, GClosure*) {
  delete static_cast<std::weak_ptr<AppState>*>(p);
}

}  // namespace

// Connected when the view is made, before any other handler of these signals:
// a failure that these answer with a new load goes no further.
void attach_tls_trust(const std::shared_ptr<AppState>& state, WindowRecord& record) {
  g_signal_connect_data(record.view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors),
                        new std::weak_ptr<AppState>(state), delete_weak_state, GConnectFlags{});
  g_signal_connect_data(record.view, "load-failed", G_CALLBACK(on_load_failed),
                        new std::weak_ptr<AppState>(state), delete_weak_state, GConnectFlags{});
}

}  // namespace tavro::webview
