/*
 * Serves registered pages through one libsoup handler and notes each request it gets. start()
 * builds the server, binds it to a free loopback port and hands it to the caller, who adds pages
 * and a report listener. handle() then records the request, passes a "/__report" body to the
 * listener, or answers from the page table. The table and the request list have no lock, so all
 * use must stay on the thread that runs the main loop.
 */
#include "page_server.hpp"

#include <libsoup/soup.h>

namespace tavro::webview::e2e {

// The caller owns the returned pointer and must delete it; on an error the half-built object is
// deleted here. An empty `cert_file` selects plain HTTP.
std::expected<PageServer*, std::string> PageServer::start(const std::string& cert_file,
                                                          const std::string& key_file) {
  auto* self = new PageServer();
  GErrorPtr error;
  SoupServerListenOptions options = SOUP_SERVER_LISTEN_IPV4_ONLY;
  if (!cert_file.empty()) {
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_files(cert_file.c_str(), key_file.c_str(), error.out());
    if (!certificate) {
      delete self;
      return std::unexpected("cannot read the server certificate: " + std::string(error.get()->message));
    }
    self->m_server =
        GObjectRef<GObject>::adopt(G_OBJECT(soup_server_new("tls-certificate", certificate, nullptr)));
    // The server took its own reference when it was built, so this one is given back.
    g_object_unref(certificate);
    options = static_cast<SoupServerListenOptions>(options | SOUP_SERVER_LISTEN_HTTPS);
  } else {
    self->m_server = GObjectRef<GObject>::adopt(G_OBJECT(soup_server_new(nullptr, nullptr)));
  }
  auto* server = SOUP_SERVER(self->m_server.get());
  // A null path makes this the handler for all paths, so unknown ones also reach handle() and are
  // recorded.
  soup_server_add_handler(server, nullptr, reinterpret_cast<SoupServerCallback>(&PageServer::handle), self,
                          nullptr);
  if (!soup_server_listen_local(server, 0, options, error.out())) {
    std::string why = error.get()->message;
    delete self;
    return std::unexpected("cannot listen: " + why);
  }
  GSList* uris = soup_server_get_uris(server);
  // Port 0 was asked for, so the port the kernel chose has to be read back from the listening
  // address.
  if (uris) self->m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return self;
}

PageServer::~PageServer() {
  if (m_server) soup_server_disconnect(SOUP_SERVER(m_server.get()));
}

void PageServer::page(const std::string& path, std::string html, std::string extra_header) {
  m_pages[path] = Entry{std::move(html), std::move(extra_header)};
}

void PageServer::handle(SoupServer*, void* raw, const char* path, void*, void* data) {
  auto* self = static_cast<PageServer*>(data);
  auto* message = static_cast<SoupServerMessage*>(raw);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const char* host = soup_message_headers_get_one(headers, "Host");
  const char* cookie = soup_message_headers_get_one(headers, "Cookie");
  // Recorded before the path is looked at, so reports and requests answered with 404 are in the
  // list too.
  self->m_requests.push_back({path ? path : "", host ? host : "", cookie ? cookie : ""});

  if (std::string_view(path) == "/__report") {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    // The last argument turns exceptions off, so a malformed body gives a discarded value, which
    // is answered with 204 and not passed on.
    auto report =
        nlohmann::json::parse(std::string_view(body->data ? body->data : "", body->length), nullptr, false);
    // Lets a page of any origin read the reply, so its fetch() doesn't fail after the report was
    // delivered.
    soup_message_headers_append(soup_server_message_get_response_headers(message),
                                "Access-Control-Allow-Origin", "*");
    soup_server_message_set_status(message, 204, nullptr);
    if (self->m_report && !report.is_discarded()) self->m_report(report);
    return;
  }
  auto found = self->m_pages.find(path);
  if (found == self->m_pages.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  const auto& entry = found->second;
  // For "X-Test: on" the colon is at 6: the name is the first 6 characters and the value starts at
  // 8. Text without ": " adds no header.
  if (auto colon = entry.header.find(": "); colon != std::string::npos)
    soup_message_headers_append(soup_server_message_get_response_headers(message),
                                entry.header.substr(0, colon).c_str(),
                                entry.header.substr(colon + 2).c_str());
  const bool script = std::string_view(path).ends_with(".js");
  // The body is copied, so a later page() call may replace the entry while the response is still
  // being sent.
  soup_server_message_set_response(message, script ? "text/javascript" : "text/html; charset=utf-8",
                                   SOUP_MEMORY_COPY, entry.html.data(), entry.html.size());
  soup_server_message_set_status(message, 200, nullptr);
}

}  // namespace tavro::webview::e2e
