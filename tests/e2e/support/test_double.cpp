/*
 * Wraps the in-process platform server for tests: start() gives it the test certificate and the
 * pages folder, and the other methods turn short calls into the server's own page, script and
 * filter types. Everything registered or reported lives in the server's state, so this class keeps
 * no copy. reporting_page() builds the pages whose posts wait_report() then picks up by the same
 * key.
 */
#include "tavro/e2e/test_double.hpp"

#include "tavro/e2e/harness.hpp"

namespace tavro::e2e {

TestDouble::TestDouble(std::unique_ptr<platform_double::PlatformDouble> server)
    : m_server(std::move(server)) {}

// The key files must already exist and the private network must be entered, or port 443 would be
// taken in the network the process started in.
std::expected<std::unique_ptr<TestDouble>, std::string> TestDouble::start(int port) {
  platform_double::ServerOptions options;
  options.cert_file = (pki_dir() / "server.pem").string();
  options.key_file = (pki_dir() / "server.key").string();
  options.host = "127.0.0.1";
  options.port = port;
  options.static_dir = pages_dir();
  auto server = platform_double::PlatformDouble::start(options);
  if (!server) return std::unexpected("platform double: " + server.error());
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<TestDouble>(new TestDouble(std::move(*server)));
}

std::string TestDouble::url(const std::string& path, const std::string& host) const {
  std::string out = "https://" + host;
  if (port() != 443) out += ":" + std::to_string(port());
  return out + path;
}

void TestDouble::serve_page(const std::string& path, const std::string& html) {
  platform_double::Page page;
  page.path = path;
  page.body = html;
  state().register_page(std::move(page));
}

void TestDouble::script(platform_double::ScriptedResponse response) {
  state().add_script(std::move(response));
}

void TestDouble::script_json(const std::string& path, int status, const nlohmann::json& body,
                             platform_double::Persistence persistence) {
  platform_double::ScriptedResponse response;
  response.path = path;
  response.status = status;
  response.body = platform_double::dump(body);
  response.persistence = persistence;
  script(std::move(response));
}

std::optional<nlohmann::json> TestDouble::wait_report(const std::string& key,
                                                      std::chrono::milliseconds timeout, std::size_t count) {
  auto found = state().reports(key, count, timeout);
  // The count is 1-based: for 2, at least two reports must be there and found[1] is returned. A
  // count of 0 is turned away because count - 1 would wrap round to a huge index.
  if (found.size() < count || count == 0) return std::nullopt;
  return found[count - 1].body;
}

std::vector<platform_double::Report> TestDouble::reports(const std::string& key) {
  return state().reports(key);
}

// With the default arguments it asks for no minimum and no waiting, which gives what has been
// recorded so far.
std::vector<platform_double::RecordedRequest> TestDouble::requests_to(const std::string& path,
                                                                      std::size_t at_least,
                                                                      std::chrono::milliseconds timeout) {
  platform_double::RequestFilter filter;
  filter.path = path;
  return state().requests(filter, at_least, timeout);
}

// The key is written as a JSON string, which is also a valid JavaScript literal, and then encoded
// for the query: "a b" is sent as a%20b. The html, body_js and title parts go in unescaped, so
// callers must pass text that fits there.
std::string reporting_page(const std::string& key, const std::string& body_js, const std::string& html,
                           const std::string& when) {
  const std::string send = "fetch('/__report?key=' + encodeURIComponent(" + nlohmann::json(key).dump() +
                           "), {method: 'POST', body: JSON.stringify(" + body_js + ")});";
  // Any value other than "now" means load. As the script follows the html in the body, even "now"
  // runs after those elements exist.
  const std::string run = when == "now" ? send : "addEventListener('load', () => { " + send + " });";
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + key + "</title></head><body>" + html +
         "<script>" + run + "</script></body></html>";
}

}  // namespace tavro::e2e
