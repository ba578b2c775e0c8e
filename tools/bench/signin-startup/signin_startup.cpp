// tavro-bench-signin-startup [--runs N]
// Start-up time of the testbed shell to its main window's first finished load
// (the page's report reaching the double), with a valid shared record (the
// ticket hand-off path) and with the shared sign-in off, alternating, in one
// run. Prints min / median / max of each and the ratio of the medians. Run it
// under with-harness.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <tavro/bench/stats.hpp>
#include <tavro/e2e/child.hpp>
#include <tavro/e2e/harness.hpp>
#include <tavro/e2e/secret_service.hpp>
#include <tavro/e2e/test_double.hpp>
#include <tavro/shared_signin/credential_store.hpp>
#include <tavro/shared_signin/record.hpp>
#include <tavro/shared_signin/vault.hpp>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace e2e = tavro::e2e;
namespace ss = tavro::shared_signin;

int fail(const std::string& what) {
  std::fprintf(stderr, "tavro-bench-signin-startup: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = tavro::bench::count_argument(argc, argv, "--runs", 7);
  if (!e2e::inside_harness()) return fail("run under tests/harness/with-harness");
  if (auto pki = e2e::ensure_test_pki(); !pki) return fail(pki.error());
  if (auto network = e2e::enter_private_network(); !network) return fail(network.error());
  auto platform = e2e::TestDouble::start();
  if (!platform) return fail(platform.error());
  auto secrets = e2e::SecretService::start();
  if (!secrets) return fail(secrets.error());
  (*secrets)->use_in_this_process();
  auto store = ss::secret_service_store(30s);
  auto ids = ss::vault_ids();
  auto credential = *ss::vault_entry(ids.service, ids.account);
  e2e::TempDir scratch;

  std::ifstream in(e2e::pages_dir() / "signin-panel.html");
  if (!in) return fail("no signin-panel.html under " + e2e::pages_dir().string());

  // One start: the time to its first load, or why there was none.
  auto start_once = [&](int i, bool shared) -> std::expected<double, std::string> {
    const std::string key = "run-" + std::to_string(i);
    (*platform)->script_json("/__test/plan/bench", 200, {{"key", key}, {"steps", json::array()}},
                             tavro::platform_double::Persistence::once);
    if (shared) {
      auto account = (*platform)->signin().control(
          "accounts", {"POST", "", {}, "", "", json{{"user_id", "bench_user"}}.dump()});
      auto token = json::parse(account->body)["refresh_token"].get<std::string>();
      if (!store->write(credential, ss::SharedRecord::new_("bench_user", token)->to_json()))
        return std::unexpected("cannot store the shared record");
    }
    e2e::ChildOptions options;
    options.args = {"https://app.tavro.test/signin-panel.html?who=bench"};
    options.env_set = {{"DBUS_SESSION_BUS_ADDRESS", (*secrets)->bus_address()},
                       {"TAVRO_SIGNIN_DIR", (scratch.path() / "vault").string()},
                       {"HOME", (scratch.path() / "home").string()},
                       {"TAVRO_SHARED_SIGNIN", shared ? "1" : "0"}};
    const auto started = std::chrono::steady_clock::now();
    auto shell = e2e::Child::start(e2e::testbed_binary(), options);
    if (!shell) return std::unexpected(shell.error());
    auto loaded = (*platform)->wait_report(key, 60s);
    const auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    (*shell)->stop();
    if (!loaded) return std::unexpected("no first load in run " + std::to_string(i) + ": " + (*shell)->err());
    if (shared && !(*loaded)["signed_in_at_load"].get<bool>())
      return std::unexpected(std::string("the hand-off did not sign the page in"));
    return elapsed.count();
  };

  // A start that fails (its page never loads, which a loaded machine sees now
  // and then) is reported and done again, at most `runs` times in all.
  std::vector<double> handoff, off;
  int repeated = 0;
  for (int i = 0; i < runs * 2; ++i) {
    const bool shared = i % 2 == 1;
    auto elapsed = start_once(i, shared);
    while (!elapsed && repeated < runs) {
      std::fprintf(stderr, "tavro-bench-signin-startup: %s; once more\n", elapsed.error().c_str());
      ++repeated;
      elapsed = start_once(i, shared);
    }
    if (!elapsed) return fail(elapsed.error());
    (shared ? handoff : off).push_back(*elapsed);
  }
  const auto with = tavro::bench::stats(handoff), without = tavro::bench::stats(off);
  std::printf("start-up to first load, %d runs each (%d failed starts done again); min / median / max\n",
              runs, repeated);
  std::printf("  hand-off            %.0f / %.0f / %.0f ms\n", with.min, with.median, with.max);
  std::printf("  shared sign-in off  %.0f / %.0f / %.0f ms\n", without.min, without.median, without.max);
  std::printf("  ratio of the medians %.2fx\n", with.median / without.median);
  return 0;
}
