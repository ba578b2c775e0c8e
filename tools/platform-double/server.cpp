#include "tavro/platform_double/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "tavro/platform_double/demo.hpp"
#include "tavro/platform_double/static_files.hpp"

namespace tavro::platform_double {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr std::size_t kWorkerThreads = 128;  // long polls and slow bodies each hold one
constexpr int kMaxWaitMs = 120'000;

void set_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

void set_error(httplib::Response& res, int status, const std::string& text) {
  set_json(res, status, {{"error", text}});
}

std::string host_without_port(const std::string& host) {
  if (host.starts_with('[')) {
    auto end = host.find(']');
    return end == std::string::npos ? host : host.substr(0, end + 1);
  }
  return host.substr(0, host.find(':'));
}

std::string raw_query(const httplib::Request& req) {
  auto mark = req.target.find('?');
  return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

void allow_any_origin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "*");
  res.set_header("Access-Control-Max-Age", "600");
}

milliseconds wait_param(const httplib::Request& req) {
  if (!req.has_param("timeout_ms")) return milliseconds(0);
  try {
    return milliseconds(std::clamp(std::stoi(req.get_param_value("timeout_ms")), 0, kMaxWaitMs));
  } catch (const std::exception&) {
    return milliseconds(0);
  }
}

std::size_t count_param(const httplib::Request& req) {
  if (!req.has_param("count")) return 0;
  try {
    return static_cast<std::size_t>(std::clamp(std::stoi(req.get_param_value("count")), 0, 1'000'000));
  } catch (const std::exception&) {
    return 0;
  }
}

// The sign-in service's view of a request: decoded query values (the first of
// each name), the two headers it looks at, the body.
ServiceRequest service_request(const httplib::Request& req) {
  ServiceRequest out{
      req.method, req.path, {}, req.get_header_value("Authorization"), req.get_header_value("Cookie"),
      req.body};
  for (const auto& [name, value] : req.params) out.query.emplace(name, value);
  return out;
}

void send(const ServiceReply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  res.set_content(reply.body, reply.content_type);
}

std::optional<json> parse_object(const std::string& text) {
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

struct PlatformDouble::Impl {
  ServerOptions options;
  DoubleState state;
  SigninService signin;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  void route(const httplib::Request& req, httplib::Response& res);
  void control(const httplib::Request& req, httplib::Response& res);
  void report(const httplib::Request& req, httplib::Response& res);
  void scripted(const ScriptedResponse& script, httplib::Response& res);
  void serve(const httplib::Request& req, httplib::Response& res);
};

void PlatformDouble::Impl::route(const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with("/__double/")) return control(req, res);
  RecordedRequest record;
  record.method = req.method;
  record.host = host_without_port(req.get_header_value("Host"));
  record.path = req.path;
  record.query = raw_query(req);
  for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, value);
  record.body = req.body;
  state.record(std::move(record));

  if (req.path == "/__report") return report(req, res);
  if (auto script = state.take_script(req.method, req.path)) return scripted(*script, res);
  // Scripts come first, so a test can make any sign-in endpoint answer as it likes.
  if (auto reply = signin.handle(service_request(req))) return send(*reply, res);
  if (req.method == "OPTIONS") {
    allow_any_origin(res);
    res.status = 204;
    return;
  }
  serve(req, res);
}

void PlatformDouble::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  if (auto page = state.page(req.path)) {
    for (const auto& [name, value] : page->headers) res.headers.emplace(name, value);
    res.set_content(page->body, page->content_type);
    return;
  }
  if (req.method == "GET" || req.method == "HEAD") {
    if (req.path == "/app/robotics" || req.path == "/app/robotics/") {
      res.set_content(std::string(demo_panel_html()), "text/html; charset=utf-8");
      return;
    }
    if (auto file = read_static_file(options.static_dir, req.path)) {
      res.set_content(std::move(file->body), file->content_type);
      return;
    }
  }
  if (req.path.starts_with("/api/"))
    return set_json(res, 404, {{"error", "not scripted"}, {"path", req.path}});
  res.status = 404;
  res.set_content("not found\n", "text/plain; charset=utf-8");
}

void PlatformDouble::Impl::scripted(const ScriptedResponse& script, httplib::Response& res) {
  if (script.delay_ms > 0 && !state.sleep_for(milliseconds(script.delay_ms))) {
    res.status = 503;
    return;
  }
  res.status = script.status;
  for (const auto& [name, value] : script.headers) res.headers.emplace(name, value);
  if (!script.slow) {
    res.set_content(script.body, script.content_type);
    return;
  }
  auto body = std::make_shared<std::string>(script.body);
  auto slow = *script.slow;
  res.set_content_provider(
      body->size(), script.content_type,
      [this, body, slow](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset > 0 && !state.sleep_for(milliseconds(slow.interval_ms))) return false;
        auto n = std::min({slow.bytes, length, body->size() - offset});
        return sink.write(body->data() + offset, n);
      });
}

void PlatformDouble::Impl::report(const httplib::Request& req, httplib::Response& res) {
  allow_any_origin(res);
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  if (req.method != "POST") return set_error(res, 405, "POST a JSON body");
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) body = req.body;
  std::string key = req.has_param("key") ? req.get_param_value("key") : "";
  if (key.empty() && body.is_object()) {
    if (auto it = body.find("key"); it != body.end() && it->is_string()) key = it->get<std::string>();
  }
  auto stored = state.add_report(std::move(key), req.get_header_value("Origin"), std::move(body));
  set_json(res, 200, {{"ok", true}, {"seq", stored.seq}});
}

void PlatformDouble::Impl::control(const httplib::Request& req, httplib::Response& res) {
  const std::string what = req.path.substr(std::string_view("/__double/").size());
  if (what == "health") return set_json(res, 200, {{"ok", true}});
  if (what.starts_with("signin/")) {
    if (auto reply = signin.control(what.substr(std::string_view("signin/").size()), service_request(req)))
      return send(*reply, res);
  }

  if (what == "pages" && req.method == "POST") {
    auto body = parse_object(req.body);
    if (!body) return set_error(res, 400, "body: not a JSON object");
    auto page = page_from_json(*body);
    if (!page) return set_error(res, 400, page.error());
    state.register_page(std::move(*page));
    return set_json(res, 200, {{"ok", true}});
  }
  if (what == "script" && req.method == "POST") {
    auto body = parse_object(req.body);
    if (!body) return set_error(res, 400, "body: not a JSON object");
    auto script = script_from_json(*body);
    if (!script) return set_error(res, 400, script.error());
    state.add_script(std::move(*script));
    return set_json(res, 200, {{"ok", true}});
  }
  if (what == "requests" && req.method == "GET") {
    RequestFilter filter;
    if (req.has_param("path")) filter.path = req.get_param_value("path");
    if (req.has_param("prefix")) filter.prefix = req.get_param_value("prefix");
    if (req.has_param("method")) filter.method = req.get_param_value("method");
    json list = json::array();
    for (const auto& r : state.requests(filter, count_param(req), wait_param(req)))
      list.push_back(to_json(r));
    return set_json(res, 200, {{"requests", list}});
  }
  if (what == "reports" && req.method == "GET") {
    auto key = req.has_param("key") ? req.get_param_value("key") : "";
    json list = json::array();
    for (const auto& r : state.reports(key, count_param(req), wait_param(req))) list.push_back(to_json(r));
    return set_json(res, 200, {{"reports", list}});
  }
  if (what == "clear" && req.method == "POST") {
    std::string prefix;
    if (!req.body.empty()) {
      auto body = parse_object(req.body);
      if (!body) return set_error(res, 400, "body: not a JSON object");
      if (auto it = body->find("prefix"); it != body->end()) {
        if (!it->is_string()) return set_error(res, 400, "prefix: not a string");
        prefix = it->get<std::string>();
      }
    }
    state.clear(prefix);
    return set_json(res, 200, {{"ok", true}});
  }
  set_error(res, 404, "no such control call: " + req.method + " " + req.path);
}

PlatformDouble::PlatformDouble(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PlatformDouble::~PlatformDouble() {
  stop();
}

int PlatformDouble::port() const {
  return m_impl->port;
}

DoubleState& PlatformDouble::state() {
  return m_impl->state;
}

SigninService& PlatformDouble::signin() {
  return m_impl->signin;
}

void PlatformDouble::stop() {
  if (!m_impl || !m_impl->server) return;
  m_impl->state.shutdown();
  m_impl->server->stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
  m_impl->server.reset();
}

std::expected<std::unique_ptr<PlatformDouble>, std::string> PlatformDouble::start(
    const ServerOptions& options) {
  if (options.host != "127.0.0.1" && options.host != "::1" && options.host != "localhost")
    return std::unexpected("the double listens on loopback only");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->server = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
  if (!impl->server->is_valid()) return std::unexpected("cannot load the certificate or key");
  auto& server = *impl->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_keep_alive_timeout(5);
  // An answer goes out in several small writes (head, body); with Nagle each
  // later one waits for the client's delayed ACK, about 40 ms per response.
  server.set_tcp_nodelay(true);
  auto* raw = impl.get();
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->route(req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    set_error(res, 500, "internal error in the double");
  });

  const std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
  if (options.port == 0) {
    impl->port = server.bind_to_any_port(host);
    if (impl->port <= 0) return std::unexpected("cannot bind to a port on " + host);
  } else {
    if (!server.bind_to_port(host, options.port))
      return std::unexpected("cannot bind to " + host + ":" + std::to_string(options.port));
    impl->port = options.port;
  }
  impl->thread = std::thread([raw] { raw->server->listen_after_bind(); });
  for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(milliseconds(10));
  auto out = std::unique_ptr<PlatformDouble>(new PlatformDouble(std::move(impl)));
  if (!out->m_impl->server->is_running()) return std::unexpected("the server did not start");
  return out;
}

}  // namespace tavro::platform_double
