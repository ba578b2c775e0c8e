// A small HTTPS server on 127.0.0.1 standing in for the platform's sign-in
// endpoints: each path answers from a replaceable handler, and every request
// is recorded as received.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::shared_signin::testing_live {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string version;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::size_t count(const std::string& name) const { return headers.count(name); }
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class TestPlatform {
 public:
  TestPlatform();
  ~TestPlatform();
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  // "https://localhost:" and the port.
  std::string origin() const;
  void on(const std::string& path, Handler handler);
  // A JSON reply with the given status for `path`.
  void reply(const std::string& path, int status, std::string body);
  std::vector<SeenRequest> seen() const;
  void clear_seen();

 private:
  void handle(const httplib::Request& request, httplib::Response& response);

  httplib::SSLServer m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::map<std::string, Handler> m_handlers;
  std::vector<SeenRequest> m_seen;
};

}  // namespace tavro::shared_signin::testing_live
