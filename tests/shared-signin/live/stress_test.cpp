// Many shells at once: 32 processes doing sign-outs and mints against the test
// platform and the real keyring, while this process keeps reading the vault.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <tavro/shared_signin/shared_signin.hpp>
#include <thread>

#include "child_process.hpp"
#include "test_pki.hpp"
#include "test_platform.hpp"
#include "tests/shared-signin/scratch_dir.hpp"

namespace tavro::shared_signin {
namespace {

using namespace std::chrono_literals;
using testing_live::ChildProcess;

constexpr int kProcessCount = 32;
constexpr int kOpsPerProcess = 4;

TEST(VaultStress, ConcurrentSignOutsAndMints) {
  testing_live::TestPlatform platform;
  std::atomic<int> session_number{0};
  platform.reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789ab"})");
  platform.on("/api/sso/client-session", [&](const httplib::Request&, httplib::Response& response) {
    const int n = ++session_number;
    response.set_content(R"({"user":{"id":"user-)" + std::to_string(n) +
                             R"("},"token":"t","refreshToken":"refresh-token-number-)" + std::to_string(n) +
                             R"("})",
                         "application/json");
  });
  platform.reply("/api/auth/logout", 204, "");

  ScratchDir scratch;
  const auto dir = scratch.path() / "vault";
  ASSERT_TRUE(ensure_vault_dir(dir));
  // A marker an hour ahead: every sign-out must then write exactly the previous value plus one.
  const std::int64_t start_marker = unix_millis_now() + 3'600'000;
  ASSERT_TRUE(write_signed_out_at(dir, start_marker));

  auto store = secret_service_store();
  const CredentialId id{vault_ids().service, vault_ids().account};
  ASSERT_TRUE(store->remove(id));

  std::atomic<bool> stop{false};
  std::atomic<int> corrupt_records{0}, marker_went_back{0}, reads{0};
  std::thread reader([&] {
    auto own_store = secret_service_store();
    std::int64_t last_marker = 0;
    while (!stop) {
      auto text = own_store->read(id);
      if (text && *text && !parse_shared_record(**text)) ++corrupt_records;
      const std::int64_t marker = read_signed_out_at(dir);
      // A reader may catch the marker between truncation and write (0); never a smaller value.
      if (marker != 0) {
        if (marker < last_marker) ++marker_went_back;
        last_marker = marker;
      }
      ++reads;
      std::this_thread::sleep_for(2ms);
    }
  });

  // The workers are about exclusion, not leaks (this process and the unit tests check those).
  // The slow unwinder that the leak suppressions need made each worker's keyring and TLS work
  // about ten times slower under the sanitizers, long enough that most lock waits ran out.
  const std::vector<std::string> worker_environment{"ASAN_OPTIONS=detect_leaks=0:fast_unwind_on_malloc=1"};
  std::vector<std::unique_ptr<ChildProcess>> workers;
  for (int i = 0; i < kProcessCount; ++i) {
    workers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{VAULT_WORKER, "ops", dir.string(), platform.origin(),
                                 testing_live::test_pki().ca_file.string(), std::to_string(kOpsPerProcess),
                                 i % 2 == 0 ? "signout" : "mint"},
        testing_live::ChildStderr::Discard, worker_environment));
  }
  int sign_outs = 0, mints = 0, busy = 0, other = 0;
  std::string unexpected_lines;
  for (auto& worker : workers) {
    EXPECT_EQ(worker->wait(), 0);
    std::istringstream lines(worker->output());
    std::string op, outcome;
    while (lines >> op >> outcome) {
      if (outcome == "busy") {
        ++busy;
      } else if (outcome == "ok") {
        (op == "signout" ? sign_outs : mints)++;
      } else {
        ++other;
        unexpected_lines += op + " " + outcome + "\n";
      }
    }
  }
  stop = true;
  reader.join();

  EXPECT_EQ(sign_outs + mints + busy + other, kProcessCount * kOpsPerProcess);
  EXPECT_EQ(other, 0) << unexpected_lines;
  // Each worker's first op waits its turn: half of them begin with a sign-out, half with a mint.
  EXPECT_GE(sign_outs, kProcessCount / 2);
  EXPECT_GE(mints, kProcessCount / 2);
  EXPECT_EQ(read_signed_out_at(dir), start_marker + sign_outs);
  EXPECT_EQ(corrupt_records, 0);
  EXPECT_EQ(marker_went_back, 0);
  EXPECT_GT(reads, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  std::printf("stress: %d sign-outs, %d mints, %d busy, %d vault reads\n", sign_outs, mints, busy,
              reads.load());
}

}  // namespace
}  // namespace tavro::shared_signin
