// The sign-in HTTP client over real TLS against the test platform on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <tavro/shared_signin/http.hpp>
#include <thread>

#include "test_pki.hpp"
#include "test_platform.hpp"

namespace tavro::shared_signin {
namespace {

using namespace std::chrono_literals;
using testing_live::Handler;
using testing_live::test_pki;
using testing_live::TestPlatform;

// Bounds far above the real ones, so that a loaded machine cannot turn a
// test that is not about time-outs into one.
const HttpTimeouts generous{30000ms, 30000ms, 30000ms};

// gtest builds a new fixture object for each test, so handlers and recorded requests do not carry
// over from one test to the next. A client held in a test body is destroyed before `platform`,
// which is a member of the fixture.
class SigninTls : public testing::Test {
 protected:
  // The client accepts the platform's certificate because it is given the test CA file. A test
  // about time passes its own bounds: the second limits the wait for the reply's head, the third
  // the reading of its body.
  std::unique_ptr<HttpClient> client(HttpTimeouts timeouts = generous) {
    return signin_http_client(HttpClientSettings{platform.origin(), test_pki().ca_file.string(), timeouts});
  }
  TestPlatform platform;
};

// `count` stands beside `header` because `header` gives one value even if a name was sent twice.
// The length is taken from the expected body: {"panel":"rimo-desktop"} must arrive with a
// content-length of 24.
void expect_common_headers(const testing_live::SeenRequest& seen, const std::string& body) {
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.count("content-type"), 1u);
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(seen.header("user-agent"), "TavroDesktop-Signin/0.1.0");
  EXPECT_EQ(seen.header("accept"), "*/*");
  // With "Expect: 100-continue" a client holds its body back until the server sends an interim
  // reply.
  EXPECT_EQ(seen.count("expect"), 0u);
}

TEST_F(SigninTls, TheFourRequestsAsReceived) {
  platform.reply("/api/auth/refresh", 200, R"({"token":"acc","refreshToken":"rot"})");
  platform.reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789ab"})");
  platform.reply("/api/sso/client-session", 200, R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})");
  platform.reply("/api/auth/logout", 200, "{}");
  auto http = client();
  const std::string long_token(4096, 'r');  // a body over 1 KiB goes out without "Expect"
  // The JSON around the token adds 19 characters, so this body is 4115 bytes long.
  ASSERT_TRUE(refresh_session(*http, long_token));
  // The leading space is deliberate: the header checked below has two spaces after "Bearer", which
  // shows that the token goes out as given, neither trimmed nor escaped.
  ASSERT_EQ(mint_ticket(*http, " access token").value(), "ticket-0123456789ab");
  ASSERT_EQ(redeem_ticket(*http, "ticket-0123456789ab").value().user_id, "u1");
  logout_everywhere(*http, "stored-token");

  const auto seen = platform.seen();
  // Exactly four also rules out a repeated or additional request. It has to be an ASSERT, because
  // the lines below index into the list.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/api/auth/refresh");
  expect_common_headers(seen[0], R"({"refreshToken":")" + long_token + R"("})");
  EXPECT_EQ(seen[1].path, "/api/sso/ticket");
  expect_common_headers(seen[1], R"({"panel":"rimo-desktop"})");
  EXPECT_EQ(seen[1].count("authorization"), 1u);
  EXPECT_EQ(seen[1].header("authorization"), "Bearer  access token");
  EXPECT_EQ(seen[2].path, "/api/sso/client-session");
  expect_common_headers(seen[2], R"({"ticket":"ticket-0123456789ab"})");
  EXPECT_EQ(seen[3].path, "/api/auth/logout");
  expect_common_headers(seen[3], R"({"everywhere":true,"refreshToken":"stored-token"})");
  // Only the ticket request (index 1) carries the access token in a header; the other three send
  // their token or ticket in the body alone.
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(seen[i].count("authorization"), 0u) << i;
}

TEST_F(SigninTls, RepliesByStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    std::optional<NetError> error;
  };
  // The first four replies carry a body that would pass as a ticket, so their status alone must
  // decide the outcome. An empty body is a BadReply with 200 and 204 alike, but with 302 the
  // status wins and gives Unavailable.
  const Case cases[] = {
      {401, R"({"ticket":"ticket-0123456789ab"})", NetError::Refused},
      {403, R"({"ticket":"ticket-0123456789ab"})", NetError::Refused},
      {404, R"({"ticket":"ticket-0123456789ab"})", NetError::Unavailable},
      {500, R"({"ticket":"ticket-0123456789ab"})", NetError::Unavailable},
      {302, "", NetError::Unavailable},
      {200, "", NetError::BadReply},
      {204, "", NetError::BadReply},
      {200, "<html>not json</html>", NetError::BadReply},
      {200, R"({"ticket":42})", NetError::BadReply},
      {200, R"({"ticket":"ticket-0123456789ab"})", std::nullopt},
  };
  auto http = client();
  for (const Case& c : cases) {
    // Replaces the handler of the previous case; one client goes through all the cases, so a
    // failed reply must not spoil the next call.
    platform.reply("/api/sso/ticket", c.status, c.body);
    auto ticket = mint_ticket(*http, "a");
    if (c.error) {
      ASSERT_FALSE(ticket) << c.status << " " << c.body;
      EXPECT_EQ(ticket.error(), *c.error) << c.status << " " << c.body;
    } else {
      EXPECT_TRUE(ticket) << c.status;
    }
  }
}

// A body of 100 chunks, 100 ms apart; `sent` counts those the client took
// before it went away.
Handler endless_body(int status, std::shared_ptr<std::atomic<int>> sent) {
  // The provider runs on a server thread after this handler has returned, so both lambdas hold
  // `sent` by shared pointer instead of by reference.
  return [status, sent](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_chunked_content_provider("application/json", [sent](std::size_t, httplib::DataSink& sink) {
      // Reached only when all 100 chunks were taken, about 10 s after the start.
      if (*sent >= 100) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(100ms);
      // A failed write means that the connection is gone. Returning false ends the reply without
      // counting this chunk, which keeps `sent` below 100.
      if (!sink.write("          ", 10)) return false;
      ++*sent;
      return true;
    });
  };
}

TEST_F(SigninTls, RefusalAndLogoutBodiesAreNeverRead) {
  auto refused_chunks = std::make_shared<std::atomic<int>>(0);
  auto logout_chunks = std::make_shared<std::atomic<int>>(0);
  platform.on("/api/sso/ticket", endless_body(401, refused_chunks));
  platform.on("/api/auth/logout", endless_body(200, logout_chunks));
  auto http = client();
  // A client that read this body to its end would come back only after the 100th chunk had been
  // counted, and the check below would fail.
  EXPECT_EQ(mint_ticket(*http, "a").error(), NetError::Refused);
  logout_everywhere(*http, "t");
  // The server noticed the client gone long before the end of either body.
  EXPECT_LT(refused_chunks->load(), 100);
  EXPECT_LT(logout_chunks->load(), 100);
}

TEST_F(SigninTls, NoHeadInTimeIsUnavailable) {
  platform.on("/api/auth/refresh", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1500ms);
    response.set_content(R"({"token":"a","refreshToken":"b"})", "application/json");
  });
  // The head comes after 1.5 s: had the client waited for it, the call would succeed.
  auto http = client(HttpTimeouts{30000ms, 600ms, 30000ms});
  // The late reply is a valid one, so only the 600 ms bound on the head can make this call fail.
  EXPECT_EQ(refresh_session(*http, "t").error(), NetError::Unavailable);
}

TEST_F(SigninTls, SlowBodyIsBadReply) {
  platform.on("/api/auth/refresh", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json",
                                          [](std::size_t offset, httplib::DataSink& sink) {
                                            const std::string part = offset == 0 ? R"({"token":"a",)" : " ";
                                            // `offset` counts the body bytes written so far. The
                                            // first call writes 13 bytes, then single spaces take
                                            // it from 13 to 41: 29 calls that sleep 100 ms each,
                                            // about 2.9 s. The spaces fall between a comma and the
                                            // next key, where JSON allows them, so the complete
                                            // body is valid.
                                            if (offset > 40) {
                                              const std::string end = R"("refreshToken":"b"})";
                                              sink.write(end.data(), end.size());
                                              sink.done();
                                              return true;
                                            }
                                            std::this_thread::sleep_for(100ms);
                                            return sink.write(part.data(), part.size());
                                          });
  });
  // The whole body takes about 3 s: too slow for 600 ms, in time for 8 s.
  auto quick = client(HttpTimeouts{30000ms, 30000ms, 600ms});
  // A byte arrives every 100 ms, well within 600 ms, so the bound must cover the body as a whole
  // and not the gap between two reads. The head came in time, hence BadReply and not Unavailable.
  EXPECT_EQ(refresh_session(*quick, "t").error(), NetError::BadReply);
  auto patient = client();
  EXPECT_TRUE(refresh_session(*patient, "t"));
}

TEST_F(SigninTls, UntrustedCertificateIsUnavailable) {
  platform.reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789ab"})");
  // Without the CA file the test CA is unknown to the client; everything else matches the
  // fixture's client.
  auto system_only = signin_http_client(HttpClientSettings{platform.origin(), "", generous});
  EXPECT_EQ(mint_ticket(*system_only, "a").error(), NetError::Unavailable);
  // The handshake fails before any HTTP is sent, so the access token never reaches the server.
  EXPECT_TRUE(platform.seen().empty());
}

// When the client cannot be built with its settings (here: the extra CA file
// cannot be read) the library's default client serves instead: no User-Agent
// of ours. Plain HTTP on loopback shows what each client sends.
TEST(SigninFallback, UnbuildableSettingsGiveTheDefaultClient) {
  httplib::Server plain;
  // Guards `agents`, which the handler fills on the server's own threads.
  std::mutex mutex;
  std::vector<std::string> agents;
  plain.Post("/api/auth/refresh", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      agents.push_back(request.has_header("User-Agent") ? request.get_header_value("User-Agent") : "(none)");
    }
    response.set_content(R"({"token":"t","refreshToken":"r"})", "application/json");
  });
  // Binding comes before the thread starts, so that the port is known here; listen_after_bind then
  // blocks its thread until stop().
  const int port = plain.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // Up to the join only EXPECT is used: a failing ASSERT would return at once and destroy a
  // joinable thread, which ends the whole process.
  std::thread serving([&] { plain.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  auto fallback = signin_http_client(HttpClientSettings{origin, "/nonexistent/ca.pem", generous});
  EXPECT_TRUE(refresh_session(*fallback, "t"));
  auto regular = signin_http_client(HttpClientSettings{origin, "", generous});
  EXPECT_TRUE(refresh_session(*regular, "t"));
  fallback.reset();  // closes the kept-alive connections the server would wait for
  regular.reset();
  plain.stop();
  serving.join();
  ASSERT_EQ(agents.size(), 2u);
  // The order is that of the two calls, fallback first. No lock is needed once the serving thread
  // is joined.
  EXPECT_EQ(agents[0], "(none)");
  EXPECT_EQ(agents[1], "TavroDesktop-Signin/0.1.0");
}

TEST(SigninTlsNoServer, RefusedConnectionIsUnavailable) {
  // A port that was just free: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel pick a free one; getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const std::string origin = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto http = signin_http_client(HttpClientSettings{origin, test_pki().ca_file.string(), generous});
  EXPECT_EQ(refresh_session(*http, "t").error(), NetError::Unavailable);
  logout_everywhere(*http, "t");  // ignored, returns
}

}  // namespace
}  // namespace tavro::shared_signin
