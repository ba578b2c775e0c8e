// The harness itself: names, network, TLS against the double, the Secret
// Service and a real WebKitGTK window reporting back. Every other end-to-end
// test stands on these.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <net/if.h>
#include <netdb.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "tavro/e2e/fixture.hpp"
#include "tavro/e2e/secret_service.hpp"

namespace tavro::e2e {
namespace {

const char* const test_names[] = {
    "app.tavro.test", "sub.app.tavro.test", "other.tavro.test", "studio.tavrolab.test",
    "evil.test",      "foreign.test",       "localhost"};

// A failed lookup gives an empty set, which no expectation of an address can match. Without a
// socket type in the hints, getaddrinfo may list one address several times, once per socket type;
// the set folds these into one.
std::set<std::string> ipv4_addresses(const char* name) {
  addrinfo hints{};
  // Restricting the family to IPv4 is what makes the cast to sockaddr_in in the loop valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  std::set<std::string> out;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return out;
  for (auto* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    out.insert(text);
  }
  freeaddrinfo(found);
  return out;
}

// The transfer result and the HTTP status are kept apart: an answer such as 404 still has the code
// CURLE_OK, and a transfer that fails before any response leaves the status at 0.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// A null ca_file leaves libcurl's default trust store in place. Certificate and host name checks
// stay at their defaults, which are on, so CURLE_OK for an https address also means that both
// passed.
Fetched fetch(const std::string& url, const char* ca_file) {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  // curl_easy_setopt is variadic, so the unary plus is needed to turn the lambda into a plain
  // function pointer. libcurl always passes 1 as the size, which makes n the byte count; returning
  // any other number would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* body) {
        static_cast<std::string*>(body)->append(data, n);
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

class HarnessTest : public E2eTest {};

TEST_F(HarnessTest, EveryTestNameResolvesToLoopbackOnly) {
  for (const char* name : test_names) {
    EXPECT_EQ(ipv4_addresses(name), std::set<std::string>{"127.0.0.1"}) << name;
  }
}

TEST_F(HarnessTest, TheNetworkHasOnlyTheLoopbackInterface) {
  std::set<std::string> names;
  // The array ends with an entry of index 0. If the call fails, the set stays empty and the
  // comparison with "lo" fails.
  if (auto* list = if_nameindex()) {
    for (auto* i = list; i->if_index != 0; ++i) names.insert(i->if_name);
    if_freenameindex(list);
  }
  EXPECT_EQ(names, std::set<std::string>{"lo"});
}

TEST_F(HarnessTest, DoubleAnswersOverTlsForEveryNameWithTheTestCa) {
  const auto ca = ca_file().string();
  for (const char* name : test_names) {
    auto got = fetch(platform().url("/__double/health", name), ca.c_str());
    EXPECT_EQ(got.code, CURLE_OK) << name << ": " << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, 200) << name;
  }
}

// The same address succeeds with the test CA in the test above. Here the handshake has to fail
// before any HTTP response, hence status 0.
TEST_F(HarnessTest, TheSystemTrustStoreDoesNotTrustTheTestCa) {
  auto got = fetch(platform().url("/__double/health"), nullptr);
  EXPECT_NE(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 0);
}

TEST_F(HarnessTest, StaticTestPagesAreServed) {
  auto got = fetch(platform().url("/hello.html", "studio.tavrolab.test"), ca_file().c_str());
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("hello from the double"), std::string::npos);
}

const SecretSchema* probe_schema() {
  // Static storage keeps the returned pointer valid after the call; the attribute list ends at the
  // entry with the null name.
  static const SecretSchema schema = {
      "io.tavro.e2e.Probe",
      SECRET_SCHEMA_NONE,
      {{"probe", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Stores, reads back and removes one secret through libsecret on the current bus.
void expect_secret_round_trip(const char* which) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(probe_schema(), SECRET_COLLECTION_DEFAULT, "probe", "s3cr3t",
                                         nullptr, &error, "probe", which, nullptr))
      << (error ? error->message : "");
  gchar* value = secret_password_lookup_sync(probe_schema(), nullptr, &error, "probe", which, nullptr);
  // The lookup returns null both on failure and when nothing matches; only error tells the two
  // apart.
  ASSERT_NE(value, nullptr) << (error ? error->message : "not found");
  EXPECT_STREQ(value, "s3cr3t");
  secret_password_free(value);
  EXPECT_TRUE(secret_password_clear_sync(probe_schema(), nullptr, &error, "probe", which, nullptr));
  EXPECT_EQ(secret_password_lookup_sync(probe_schema(), nullptr, &error, "probe", which, nullptr), nullptr);
  if (error) g_error_free(error);
}

TEST_F(HarnessTest, TheHarnessSecretServiceIsUnlocked) {
  expect_secret_round_trip("harness");
}

// Both services get a secret under the same attributes, "shared" here and "mine" on the private
// bus. If they were one keyring, the second store would replace the first and the last lookup
// would return "mine".
TEST_F(HarnessTest, APrivateSecretServiceIsSeparateFromTheHarnessOne) {
  auto service = SecretService::start();
  ASSERT_TRUE(service) << service.error();
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(probe_schema(), SECRET_COLLECTION_DEFAULT, "probe", "shared",
                                         nullptr, &error, "probe", "which", nullptr));
  // libsecret keeps one connection per process: a child on the private bus checks it.
  auto lookup =
      run_capture({"secret-tool", "lookup", "probe", "which"},
                  ChildOptions{.env_set = {{"DBUS_SESSION_BUS_ADDRESS", (*service)->bus_address()}}});
  // A failed run counts as no secret, just like empty output. The store and lookup that follow
  // show that the tool does work on the private bus.
  EXPECT_FALSE(lookup && !lookup->empty()) << "the private keyring sees the harness's secret";
  auto stored =
      run_capture({"bash", "-c",
                   "printf mine | secret-tool store --label=p probe which && secret-tool lookup probe which"},
                  ChildOptions{.env_set = {{"DBUS_SESSION_BUS_ADDRESS", (*service)->bus_address()}}});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "mine");
  gchar* value = secret_password_lookup_sync(probe_schema(), nullptr, &error, "probe", "which", nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "shared");
  secret_password_free(value);
  secret_password_clear_sync(probe_schema(), nullptr, &error, "probe", "which", nullptr);
  if (error) g_error_free(error);
}

TEST_F(HarnessTest, ARealWebKitWindowLoadsAPageFromTheDoubleAndReports) {
  // The page has to be registered before the child starts, because the child loads it straight
  // away.
  platform().serve_page("/floor-check",
                        reporting_page("floor-check", "{origin: location.origin, secure: isSecureContext}"));
  auto floor =
      Child::start(binary_dir() / "tools/bench/floor/tavro-bench-floor",
                   ChildOptions{.args = {"--ca", ca_file().string(), platform().url("/floor-check")}});
  ASSERT_TRUE(floor) << floor.error();
  auto report = platform().wait_report("floor-check", 60s);
  ASSERT_TRUE(report) << (*floor)->err();
  EXPECT_EQ((*report)["origin"], "https://app.tavro.test");
  EXPECT_EQ((*report)["secure"], true);
  EXPECT_TRUE((*floor)->wait_output("load-finished", 30s));
  auto reports = platform().reports("floor-check");
  // A second load of the page would send a second report and fail here.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].origin, "https://app.tavro.test");
}

TEST_F(HarnessTest, StoppingAChildEndsTheHelpersItStarted) {
  // The echo runs after both sleeps are in the background, so seeing "started" means the whole
  // tree exists; wait keeps bash alive as their parent.
  auto child =
      Child::start("bash", ChildOptions{.args = {"-c", "sleep 300 & sleep 300 & echo started; wait"}});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->wait_output("started", 10s));
  const pid_t group = (*child)->pid();
  // The tree is taken before the stop, since the sleeps get a new parent once bash is gone. It
  // counts bash itself plus two sleeps, hence 3.
  auto helpers = process_tree(group);
  EXPECT_EQ(helpers.size(), 3u);
  // SIGTERM is 15, so the expected result is 143, the shell's convention for death by that signal.
  EXPECT_EQ((*child)->stop(5s), 128 + SIGTERM);
  // The helpers may linger a moment as zombies until their new parent reaps them.
  for (pid_t pid : helpers) {
    bool gone = false;
    // At most 500 rounds of 10 ms, about 5 s for each process.
    for (int i = 0; i < 500 && !gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The process name stands in parentheses and may itself contain spaces or a closing one, so
      // the last one marks its end.
      auto close = text.rfind(')');
      // An empty text means the process has no stat file any more. In "4321 (sleep) Z 1", the
      // three characters after the parenthesis are " Z ", a zombie, which counts as ended too.
      gone = text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << pid;
  }
}

}  // namespace
}  // namespace tavro::e2e
