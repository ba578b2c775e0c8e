// Mint, sign-out and the two deadlines against the platform double.
#include <gtest/gtest.h>

#include <tavro/e2e/harness.hpp>
#include <tavro/e2e/test_double.hpp>
#include <tavro/shared_signin/shared_signin.hpp>

namespace tavro::shared_signin {
namespace {

using namespace std::chrono_literals;
using platform_double::ScriptedResponse;
using platform_double::SlowBody;

const std::string origin = "https://app.tavro.test";

// Header names are matched without regard to case, as HTTP requires. The length check comes first
// so that the comparison cannot run past the shorter name. "(none)" tells a missing header from an
// empty one.
std::string header(const platform_double::RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return "(none)";
}

// Runs the sign-in client against a started platform double. Setup goes in order: private network,
// test certificates, the double, then the credential store. A failed step stops the setup and the
// test body does not run.
class AgainstDouble : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from setup at once, so nothing below touches the network or the credential
    // store outside the harness.
    if (!e2e::inside_harness()) GTEST_SKIP() << "needs tests/harness/with-harness";
    auto network = e2e::enter_private_network();
    ASSERT_TRUE(network) << network.error();
    auto pki = e2e::ensure_test_pki();
    ASSERT_TRUE(pki) << pki.error();
    auto started = e2e::TestDouble::start();
    ASSERT_TRUE(started) << started.error();
    platform = std::move(*started);
    // The vault entry has the same service and account in every test, so one left by an earlier
    // run would be read as this test's own.
    ASSERT_TRUE(store->remove(CredentialId{vault_ids().service, vault_ids().account}));
  }

  std::unique_ptr<e2e::TestDouble> platform;
  std::unique_ptr<CredentialStore> store = secret_service_store();
  e2e::TempDir scratch;
};

// Follows one credential chain: the page's access token buys a ticket, the ticket buys a session,
// and the refresh token from that session is stored and later sent to sign out. The recorded
// requests then show what went over the wire.
TEST_F(AgainstDouble, MintThenSignOut) {
  platform->script_json("/api/sso/ticket", 200, {{"ticket", "double-ticket-0123456789"}});
  platform->script_json(
      "/api/sso/client-session", 200,
      {{"user", {{"id", "user_9"}}}, {"token", "t"}, {"refreshToken", "rt-0123456789abcdef"}});
  platform->script_json("/api/auth/logout", 200, nlohmann::json::object());
  // Bounds far above the real ones: this test is about the exchange, not time.
  SigninConfig config{origin, e2e::ca_file().string(), *store, HttpTimeouts{30000ms, 30000ms, 30000ms}};
  const auto dir = scratch.path() / "vault";

  ASSERT_TRUE(mint_task(config, dir, "page-access-token"));
  SharedVault vault = make_shared_vault(config, dir);
  const auto record = read_shared_record(vault);
  // Two checks in one: the read itself succeeded, and it found a record.
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->user_id, "user_9");
  EXPECT_EQ((*record)->refresh_token, "rt-0123456789abcdef");

  auto forgot = forget_task(config, dir);
  ASSERT_TRUE(forgot);
  EXPECT_TRUE(*forgot);
  // Here the read must succeed and find nothing; a failed read would not pass as signed out.
  EXPECT_EQ(read_shared_record(vault).value(), std::nullopt);
  // Signing out also leaves a time behind in the vault folder, apart from the record it removes.
  EXPECT_GT(read_signed_out_at(dir), 0);

  const auto tickets = platform->requests_to("/api/sso/ticket");
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].method, "POST");
  EXPECT_EQ(tickets[0].host, "app.tavro.test");
  EXPECT_EQ(tickets[0].body, R"({"panel":"rimo-desktop"})");
  EXPECT_EQ(header(tickets[0], "Authorization"), "Bearer page-access-token");
  EXPECT_EQ(header(tickets[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(tickets[0], "User-Agent"), "TavroDesktop-Signin/0.1.0");
  EXPECT_EQ(header(tickets[0], "Accept"), "*/*");
  const auto sessions = platform->requests_to("/api/sso/client-session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].body, R"({"ticket":"double-ticket-0123456789"})");
  // The ticket in the body is the sole credential here, and the page's access token must not be
  // sent along.
  EXPECT_EQ(header(sessions[0], "Authorization"), "(none)");
  const auto logouts = platform->requests_to("/api/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  // The body is compared as text, so key order and spacing count as well as the values.
  EXPECT_EQ(logouts[0].body, R"({"everywhere":true,"refreshToken":"rt-0123456789abcdef"})");
  EXPECT_EQ(header(logouts[0], "Authorization"), "(none)");
}

// The real bounds: no head within 8 s is unavailable.
TEST_F(AgainstDouble, HeadLaterThanEightSecondsIsUnavailable) {
  ScriptedResponse late;
  late.path = "/api/auth/refresh";
  late.body = R"({"token":"t","refreshToken":"r"})";
  // The scripted answer is otherwise a good one, so the 1.5 seconds beyond the limit are what
  // turns it into an error.
  late.delay_ms = 9500;
  platform->script(late);
  // The empty last member keeps the default timeouts, unlike the 30 second bounds in the exchange
  // test.
  auto client = signin_http_client(HttpClientSettings{origin, e2e::ca_file().string(), {}});
  EXPECT_EQ(refresh_session(*client, "rt-0123456789abcdef").error(), NetError::Unavailable);
}

// The head in time, the body over more than 8 s: bad-reply.
TEST_F(AgainstDouble, BodySlowerThanEightSecondsIsBadReply) {
  ScriptedResponse slow;
  slow.path = "/api/auth/refresh";
  // The 100 filler bytes alone take ten pieces of 10 bytes, about ten seconds, which is past the
  // limit. The head is not delayed, so only the body is late.
  slow.body = R"({"token":"t","refreshToken":"r","padding":")" + std::string(100, 'x') + R"("})";
  slow.slow = SlowBody{10, 1000};  // 13 pieces a second apart
  platform->script(slow);
  auto client = signin_http_client(HttpClientSettings{origin, e2e::ca_file().string(), {}});
  EXPECT_EQ(refresh_session(*client, "rt-0123456789abcdef").error(), NetError::BadReply);
}

}  // namespace
}  // namespace tavro::shared_signin
