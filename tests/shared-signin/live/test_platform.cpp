/*
 * Runs an HTTPS server on a free local port in its own thread, answers POSTs from a table of
 * handlers by path, and records what arrived. The mutex guards the table and the record, which the
 * test and the server's threads share, so handlers can be changed while requests run.
 */
#include "test_platform.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "test_pki.hpp"

namespace tavro::shared_signin::testing_live {

TestPlatform::TestPlatform() : m_server(test_pki().cert_file.c_str(), test_pki().key_file.c_str()) {
  if (!m_server.is_valid()) throw std::runtime_error("test platform: bad certificate");
  // Long socket bounds: on a loaded machine (or under a sanitizer) a client
  // may take seconds to send; the default 5 s would end its request early.
  m_server.set_read_timeout(60, 0);
  m_server.set_write_timeout(60, 0);
  m_server.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  });
  // Binding before the thread starts means origin() has its port as soon as the constructor
  // returns.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("test platform: cannot bind");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

TestPlatform::~TestPlatform() {
  // Makes listen_after_bind() return; without it the join would not end.
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string TestPlatform::origin() const {
  return "https://localhost:" + std::to_string(m_port);
}

void TestPlatform::on(const std::string& path, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handlers[path] = std::move(handler);
}

void TestPlatform::reply(const std::string& path, int status, std::string body) {
  // Captures by value, since the handler outlives this call.
  on(path, [status, body](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  });
}

std::vector<SeenRequest> TestPlatform::seen() const {
  std::lock_guard lock(m_mutex);
  return m_seen;
}

void TestPlatform::clear_seen() {
  std::lock_guard lock(m_mutex);
  m_seen.clear();
}

void TestPlatform::handle(const httplib::Request& request, httplib::Response& response) {
  SeenRequest seen{request.method, request.path, request.version, {}, request.body};
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The server library adds these entries itself; the client did not send them.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port")
      continue;
    seen.headers.emplace(lower, value);
  }
  // Copied under the lock but run outside it, so a slow handler does not hold up other requests
  // and may itself call on() or seen() without deadlock.
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    // Recorded before the lookup, so requests that end in 404 are seen too.
    m_seen.push_back(std::move(seen));
    const auto found = m_handlers.find(request.path);
    if (found != m_handlers.end()) handler = found->second;
  }
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
  }
}

}  // namespace tavro::shared_signin::testing_live
