// The double's server over real TLS on a loopback port.
#include "tavro/platform_double/server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "tavro/e2e/child.hpp"
#include "tavro/e2e/harness.hpp"
#include "tavro/handle.hpp"

namespace tavro::platform_double {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What request() brings back. The fields are filled as the answer comes in, so after a timeout
// they hold whatever had arrived by then.
struct Answer {
  CURLcode code = CURLE_OK;
  // Stays 0 when no response head arrived, which the delay test relies on.
  long status = 0;
  std::string body;
  std::string headers;
  // How often curl called the write callback; shows whether a body came at once or bit by bit.
  int body_pieces = 0;
};

// Each test talks to a running double over HTTPS. Calls below /__double, made through control(),
// set up answers and read back what was recorded; plain request() calls play the client. The
// certificates are made once for the suite, while the double is new for each test, so that
// scripts, records and reports do not pass from one test to the next.
class DoubleServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pki = new e2e::TempDir();
    // Held by a static pointer, as it has to live from here to TearDownTestSuite, beyond the
    // single fixture objects.
    auto made = e2e::run_capture(
        {"bash", (e2e::source_dir() / "tests/harness/make-test-pki").string(), s_pki->path().string()}, 120s);
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }

  void SetUp() override {
    ServerOptions options;
    options.cert_file = (s_pki->path() / "server.pem").string();
    options.key_file = (s_pki->path() / "server.key").string();
    options.static_dir = e2e::pages_dir();
    auto started = PlatformDouble::start(options);
    // Fatal, since *started and each later use of m_double need a running server.
    ASSERT_TRUE(started) << started.error();
    m_double = std::move(*started);
  }

  // Makes one request on a curl handle of its own, so no connection is shared between calls.
  // Failures are returned in `code` and not asserted, because some tests expect a timeout.
  Answer request(const std::string& method, const std::string& target, const std::string& body = "",
                 long timeout_ms = 20000, const std::vector<std::string>& extra_headers = {}) {
    Answer out;
    CURL* curl = curl_easy_init();
    const std::string port = std::to_string(m_double->port());
    const std::string url = "https://app.tavro.test:" + port + target;
    curl_slist* resolve = curl_slist_append(nullptr, ("app.tavro.test:" + port + ":127.0.0.1").c_str());
    curl_slist* headers = nullptr;
    for (const auto& h : extra_headers) headers = curl_slist_append(headers, h.c_str());
    const std::string ca = (s_pki->path() / "ca.pem").string();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST gets its body set even when it is empty. Other methods have one only if the caller
    // gives text.
    if (!body.empty() || method == "POST") {
      // curl keeps the pointer and does not copy the text; `body` lives until the transfer is
      // over.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    // The plus sign turns the lambda into a plain function pointer, which a C function with
    // variable arguments needs. The callback must return the number of bytes it was given, or curl
    // aborts the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) {
          auto* answer = static_cast<Answer*>(user);
          answer->body.append(data, n);
          ++answer->body_pieces;
          return n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* user) {
          static_cast<Answer*>(user)->headers.append(data, n);
          return n;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out);
    out.code = curl_easy_perform(curl);
    // Asked for after failures too: a transfer that timed out in its body still has the status of
    // its head.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(curl);
    // Freed after the handle, because curl uses the lists without copying them.
    curl_slist_free_all(resolve);
    curl_slist_free_all(headers);
    return out;
  }

  // For control calls that must succeed: anything but 200 fails the test and prints the answer. A
  // null body sends none. Parsing is told not to throw, so text that is not JSON gives a discarded
  // value.
  json control(const std::string& method, const std::string& target, const json& body = nullptr) {
    auto answer = request(method, target, body.is_null() ? "" : body.dump());
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }

  static e2e::TempDir* s_pki;
  std::unique_ptr<PlatformDouble> m_double;
};

e2e::TempDir* DoubleServer::s_pki = nullptr;

TEST_F(DoubleServer, RegisteredPagesAreServedAndRequestsRecorded) {
  // A header given as a list becomes one line for each value, as two cookies need.
  control("POST", "/__double/pages",
          {{"path", "/app/page"}, {"body", "<p>hi</p>"}, {"headers", {{"Set-Cookie", {"a=1", "b=2"}}}}});
  auto page = request("GET", "/app/page?x=1&y=%20");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>hi</p>");
  EXPECT_NE(page.headers.find("Set-Cookie: a=1"), std::string::npos);
  EXPECT_NE(page.headers.find("Set-Cookie: b=2"), std::string::npos);
  EXPECT_NE(page.headers.find("text/html"), std::string::npos);
  request("POST", "/api/auth/logout", R"({"refreshToken":"r"})");

  // The prefix /a covers both /app/page and /api/auth/logout, which come back in the order they
  // were made.
  auto recorded = control("GET", "/__double/requests?prefix=/a")["requests"];
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["method"], "GET");
  EXPECT_EQ(recorded[0]["host"], "app.tavro.test");
  EXPECT_EQ(recorded[0]["path"], "/app/page");
  // The query is recorded as sent: %20 is not decoded.
  EXPECT_EQ(recorded[0]["query"], "x=1&y=%20");
  EXPECT_EQ(recorded[1]["body"], R"({"refreshToken":"r"})");
  // Control calls are not recorded.
  EXPECT_EQ(control("GET", "/__double/requests?prefix=/__double")["requests"].size(), 0u);
}

// The lasting answer is scripted first and the single one second, yet the single one is served
// first and then used up. From the second request on, the lasting one answers.
TEST_F(DoubleServer, ScriptedAnswersOnceThenSticky) {
  control("POST", "/__double/script",
          {{"path", "/api/auth/refresh"}, {"status", 200}, {"body", R"({"ok":1})"}});
  control("POST", "/__double/script",
          {{"path", "/api/auth/refresh"},
           {"status", 401},
           {"body", "{}"},
           {"once", true},
           {"headers", {{"X-Test", "yes"}}}});
  auto first = request("POST", "/api/auth/refresh", "{}");
  EXPECT_EQ(first.status, 401);
  EXPECT_NE(first.headers.find("X-Test: yes"), std::string::npos);
  auto second = request("POST", "/api/auth/refresh", "{}");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"ok":1})");
  EXPECT_NE(second.headers.find("application/json"), std::string::npos);
  // Unscripted API paths that the sign-in model does not serve answer a JSON
  // 404; other unknown paths a plain one.
  auto unscripted = request("POST", "/api/catalog", "{}");
  EXPECT_EQ(unscripted.status, 404);
  EXPECT_EQ(json::parse(unscripted.body)["error"], "not scripted");
  EXPECT_EQ(request("GET", "/nothing-here").status, 404);
}

TEST_F(DoubleServer, ADelayHoldsBackTheResponseHead) {
  // The client gives up after 300 ms, long before the 5000 ms delay is over.
  control("POST", "/__double/script", {{"path", "/api/sso/session"}, {"delay_ms", 5000}});
  auto answer = request("POST", "/api/sso/session", "{}", 300);
  EXPECT_EQ(answer.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(answer.status, 0);  // not even the head arrived
}

TEST_F(DoubleServer, ASlowBodyArrivesInPieces) {
  control("POST", "/__double/script",
          {{"path", "/api/slow"}, {"body", "0123456789"}, {"slow", {{"bytes", 3}, {"interval_ms", 30}}}});
  auto answer = request("GET", "/api/slow");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "0123456789");
  // Ten bytes in steps of three make four pieces: 3, 3, 3 and 1.
  EXPECT_GE(answer.body_pieces, 4);
  // A client that gives up while the body trickles gets the head only.
  control("POST", "/__double/script",
          {{"path", "/api/slower"}, {"body", "0123456789"}, {"slow", {{"bytes", 1}, {"interval_ms", 2000}}}});
  // One byte every 2000 ms would need many seconds; after 500 ms the head is there and the body is
  // not complete.
  auto cut = request("GET", "/api/slower", "", 500);
  EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(cut.status, 200);
  EXPECT_LT(cut.body.size(), 10u);
}

TEST_F(DoubleServer, ReportsArriveWithTheirKeyAndOriginAndCanBeAwaited) {
  // Waits on its own thread while this one sends the reports. The call returns once two reports
  // with the key "boot" are there, so the test does not depend on which thread is faster.
  auto waiting = std::async(std::launch::async, [&] {
    return control("GET", "/__double/reports?key=boot&count=2&timeout_ms=30000");
  });
  request("POST", "/__report?key=boot", R"({"step":1})", 20000, {"Origin: https://app.tavro.test"});
  // Without a key in the address, the one in the JSON body counts.
  request("POST", "/__report", R"({"key":"boot","step":2})");
  // Has another key, so it does not count towards the two awaited. Its body is no JSON and is kept
  // as a string.
  request("POST", "/__report?key=other", "not json");
  auto got = waiting.get()["reports"];
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["body"]["step"], 1);
  EXPECT_EQ(got[0]["origin"], "https://app.tavro.test");
  EXPECT_EQ(got[1]["body"]["step"], 2);
  auto other = control("GET", "/__double/reports?key=other")["reports"];
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0]["body"], "not json");
  EXPECT_EQ(request("GET", "/__report").status, 405);
  // Cross-origin pages may report: the preflight is answered.
  auto preflight = request("OPTIONS", "/__report", "", 20000, {"Origin: https://evil.test"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);
}

TEST_F(DoubleServer, BadControlCallsAreRefusedWithAReason) {
  // Each row is a call with one mistake, with the status and the exact text expected for it. A new
  // control call can be covered by adding a row.
  const struct {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {"POST", "/__double/pages", "not json", 400, "body: not a JSON object"},
      {"POST", "/__double/pages", R"({"path":"x"})", 400, "path: must begin with '/'"},
      {"POST", "/__double/script", R"({"path":"/a","status":1000})", 400, "status: out of range"},
      {"POST", "/__double/clear", R"({"prefix":1})", 400, "prefix: not a string"},
      {"GET", "/__double/nope", "", 404, "no such control call: GET /__double/nope"},
  };
  for (const auto& c : cases) {
    auto answer = request(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(json::parse(answer.body, nullptr, false).value("error", ""), c.error) << c.target;
  }
}

// Nothing is registered or scripted here: the double has these pages to offer from the start. The
// panel is found although its address carries a query.
TEST_F(DoubleServer, StaticPagesAndTheDemoPanel) {
  auto hello = request("GET", "/hello.html");
  EXPECT_EQ(hello.status, 200);
  EXPECT_NE(hello.body.find("hello from the double"), std::string::npos);
  EXPECT_EQ(request("GET", "/../CMakeLists.txt").status, 404);
  auto panel = request("GET", "/app/robotics?standalone=1&sv=1.0.0.26");
  EXPECT_EQ(panel.status, 200);
  EXPECT_NE(panel.body.find("__TAVRO__"), std::string::npos);
}

// The double's own ends of its connections, found among this process's
// descriptors (the server runs in this process): sockets bound to its port.
std::vector<int> accepted_sockets(int port) {
  std::vector<int> found;
  std::error_code error;
  // With an error code given, a directory that cannot be read makes an empty range and no
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    // Fails for descriptors that are not sockets, such as open files, which are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (local.ss_family != AF_INET) continue;
    // The cast holds because the family was checked just before. The client's end of a connection
    // is in this process too, but has the double's port as its peer and not as its own, so it
    // drops out here.
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) continue;
    // The listening socket has no peer; an accepted one has.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    found.push_back(fd);
  }
  return found;
}

using CurlPtr = UniquePtr<curl_easy_cleanup, CURL*>;
using CurlList = UniquePtr<curl_slist_free_all>;

// Small writes of an answer must not wait for the client's delayed ACK.
TEST_F(DoubleServer, AnswersOnConnectionsWithoutNagleDelay) {
  // Does not use request(), which cleans up its handle and with it closes the connection that is
  // to be examined.
  CurlPtr curl(curl_easy_init());
  const std::string port = std::to_string(m_double->port());
  const std::string url = "https://app.tavro.test:" + port + "/__double/health";
  CurlList resolve(curl_slist_append(nullptr, ("app.tavro.test:" + port + ":127.0.0.1").c_str()));
  const std::string ca = (s_pki->path() / "ca.pem").string();
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 20000L);
  // Takes the body and drops it; without a callback curl would write it to standard output.
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void*) { return n; });
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  // The handle keeps its connection open, so the double's end is still there.
  auto sockets = accepted_sockets(m_double->port());
  // Without this, an empty list would let the loop below pass with nothing checked.
  EXPECT_FALSE(sockets.empty());
  for (int fd : sockets) {
    int on = 0;
    socklen_t size = sizeof on;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_NE(on, 0) << "connection socket " << fd;
  }
}

// The double would hold this request for 60 seconds and the client for 30, so an end without a
// client timeout comes from stop().
TEST_F(DoubleServer, StopEndsPendingWaits) {
  auto waiting = std::async(std::launch::async, [&] {
    return request("GET", "/__double/reports?key=never&count=1&timeout_ms=60000", "", 30000);
  });
  // Gives the request time to reach the double, so that stop() meets a wait that has begun.
  std::this_thread::sleep_for(200ms);
  m_double->stop();
  auto answer = waiting.get();
  // Any other outcome will do, an answer or a broken connection; what matters is that the client
  // was not left waiting.
  EXPECT_NE(answer.code, CURLE_OPERATION_TIMEDOUT);
}

// Needs no fixture, as no server comes up. The exact text shows that the start failed because of
// the host and not for want of a certificate, which is not given either.
TEST(DoubleServerOptions, ListensOnLoopbackOnly) {
  ServerOptions options;
  options.host = "0.0.0.0";
  auto started = PlatformDouble::start(options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the double listens on loopback only");
}

}  // namespace
}  // namespace tavro::platform_double
