// Costs of the start-up hand-off's pieces: the vault lock, the keyring store,
// the sign-in requests over TLS to a local test platform, and the whole mint
// and sign-out operations.
#include <benchmark/benchmark.h>

#include <tavro/shared_signin/shared_signin.hpp>

#include "test_pki.hpp"
#include "test_platform.hpp"
#include "tests/shared-signin/scratch_dir.hpp"

namespace tavro::shared_signin {
namespace {

// The canned replies below hand back this same text as refreshToken, so a caller that takes up the
// answered token goes on sending the same one.
const std::string token = "refresh-0123456789abcdef";

// The server is made on the first call and then shared by every benchmark that asks for it. Its
// replies are set before the reference is handed out. It is held by a plain pointer and never
// deleted, so its destructor does not run at exit.
testing_live::TestPlatform& platform() {
  static testing_live::TestPlatform* server = [] {
    auto* made = new testing_live::TestPlatform();
    made->reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789ab"})");
    made->reply("/api/sso/client-session", 200,
                R"({"user":{"id":"user-1"},"token":"t","refreshToken":"refresh-0123456789abcdef"})");
    made->reply("/api/auth/refresh", 200, R"({"token":"t","refreshToken":"refresh-0123456789abcdef"})");
    made->reply("/api/auth/logout", 204, "");
    return made;
  }();
  return *server;
}

HttpClientSettings settings() {
  return HttpClientSettings{platform().origin(), testing_live::test_pki().ca_file.string(), {}};
}

void BM_LockAcquireRelease(benchmark::State& state) {
  ScratchDir dir;
  for (auto _ : state) {
    // The result goes out of scope at the end of each pass, inside the timed loop, so its
    // destruction is part of the figure.
    auto lock = acquire_vault_lock(dir.path(), std::chrono::seconds(3));
    if (!lock) state.SkipWithError("lock failed");
  }
}
// No unit is given, so times print in nanoseconds; the other benchmarks print milliseconds.
BENCHMARK(BM_LockAcquireRelease);

void BM_StoreWriteReadDelete(benchmark::State& state) {
  auto store = secret_service_store();
  const CredentialId id{"io.tavro.desktop.signin.bench", "shared"};
  const std::string text = SharedRecord{1, "user-1", token, 1}.to_json();
  for (auto _ : state) {
    // One pass times all three steps. The || stops at the first failure, and a full pass ends with
    // the entry removed, so the next write starts without it.
    if (!store->write(id, text) || !store->read(id) || !store->remove(id))
      state.SkipWithError("store failed");
  }
}
BENCHMARK(BM_StoreWriteReadDelete)->Unit(benchmark::kMillisecond);

void BM_StoreRead(benchmark::State& state) {
  auto store = secret_service_store();
  const CredentialId id{"io.tavro.desktop.signin.bench", "shared"};
  (void)store->write(id, SharedRecord{1, "user-1", token, 1}.to_json());
  // The write before the loop and the removal after it are not timed; each pass reads the same
  // entry.
  for (auto _ : state) {
    if (!store->read(id)) state.SkipWithError("store failed");
  }
  (void)store->remove(id);
}
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond);

// A fresh client each time, as every vault operation has: the TLS handshake included.
void BM_HttpMintAndRedeemFreshClient(benchmark::State& state) {
  for (auto _ : state) {
    auto client = signin_http_client(settings());
    auto ticket = mint_ticket(*client, "access");
    // The ticket is tested before it is dereferenced, so a failed mint never reaches the redeem
    // call.
    if (!ticket || !redeem_ticket(*client, *ticket)) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_HttpMintAndRedeemFreshClient)->Unit(benchmark::kMillisecond);

void BM_HttpLogoutFreshClient(benchmark::State& state) {
  for (auto _ : state) {
    auto client = signin_http_client(settings());
    logout_everywhere(*client, token);
  }
}
BENCHMARK(BM_HttpLogoutFreshClient)->Unit(benchmark::kMillisecond);

void BM_MintTask(benchmark::State& state) {
  ScratchDir dir;
  auto store = secret_service_store();
  SigninConfig config{platform().origin(), testing_live::test_pki().ca_file.string(), *store};
  // Built once, outside the timing; all passes share this configuration, directory and store.
  for (auto _ : state) {
    if (!mint_task(config, dir.path(), "access")) state.SkipWithError("mint failed");
  }
}
BENCHMARK(BM_MintTask)->Unit(benchmark::kMillisecond);

void BM_SignOutShared(benchmark::State& state) {
  ScratchDir dir;
  auto store = secret_service_store();
  SigninConfig config{platform().origin(), testing_live::test_pki().ca_file.string(), *store};
  const std::string text = SharedRecord{1, "user-1", token, 1}.to_json();
  for (auto _ : state) {
    // The record is put back before each sign-out with the clock stopped, so the keyring write
    // stays out of the figure. Making the vault comes after the clock resumes and is counted.
    state.PauseTiming();
    (void)store->write(CredentialId{vault_ids().service, vault_ids().account}, text);
    state.ResumeTiming();
    SharedVault vault = make_shared_vault(config, dir.path());
    auto result = sign_out_shared(vault);
    // An error and a false value both count as failure.
    if (!result || !*result) state.SkipWithError("sign-out failed");
  }
}
BENCHMARK(BM_SignOutShared)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro::shared_signin

// Defines main, so it must stand outside the namespaces.
BENCHMARK_MAIN();
