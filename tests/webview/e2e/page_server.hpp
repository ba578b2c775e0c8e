// A small loopback web server for the layer's end-to-end tests, on the GLib
// main loop of the test program (main thread only). It serves pages from a
// table under any host name that resolves to loopback, so "localhost" and
// "127.0.0.1" are two origins of one server. Pages that have no command
// channel (frames) POST their results to "/__report".
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/handle.hpp>
#include <vector>

typedef struct _SoupServer SoupServer;

namespace tavro::webview::e2e {

struct SeenRequest {
  std::string path;
  std::string host;
  std::string cookie;  // the Cookie header, "" when none
};

class PageServer {
 public:
  // Plain HTTP, or HTTPS with this certificate and key (PEM files).
  static std::expected<PageServer*, std::string> start(const std::string& cert_file = {},
                                                       const std::string& key_file = {});
  ~PageServer();

  int port() const { return m_port; }
  void page(const std::string& path, std::string html, std::string extra_header = {});
  void on_report(std::function<void(const nlohmann::json&)> listener) { m_report = std::move(listener); }
  const std::vector<SeenRequest>& requests() const { return m_requests; }

 private:
  PageServer() = default;
  static void handle(SoupServer*, void* message, const char* path, void*, void* self);
  GObjectRef<GObject> m_server;
  int m_port = 0;
  struct Entry {
    std::string html;
    std::string header;  // "Name: value", optional
  };
  std::map<std::string, Entry> m_pages;
  std::function<void(const nlohmann::json&)> m_report;
  std::vector<SeenRequest> m_requests;
};

}  // namespace tavro::webview::e2e
