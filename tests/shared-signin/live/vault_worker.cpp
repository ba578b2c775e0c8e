// A helper process for the cross-process tests: takes the vault lock, or runs
// a series of sign-outs and mints against a test platform and the real keyring.
//   lock DIR TIMEOUT_MS HOLD_MS
//   ops DIR ORIGIN CA_FILE COUNT
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <tavro/shared_signin/shared_signin.hpp>
#include <thread>

using namespace tavro::shared_signin;
using Clock = std::chrono::steady_clock;

namespace {

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

int lock_mode(const std::string& dir, long timeout_ms, long hold_ms) {
  const auto started = Clock::now();
  auto lock = acquire_vault_lock(dir, std::chrono::milliseconds(timeout_ms));
  if (!lock) {
    std::printf("%s %ld\n", lock.error().kind == LockFailure::Busy ? "busy" : "error", elapsed_ms(started));
    return 1;
  }
  std::printf("taken %ld\n", elapsed_ms(started));
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  return 0;
}

int ops_mode(const std::string& dir, const std::string& origin, const std::string& ca, int count) {
  auto store = secret_service_store(std::chrono::seconds(30));
  // Generous bounds: the test is about the lock and the vault, not about a loaded machine's speed.
  SigninConfig config{
      origin, ca, *store,
      HttpTimeouts{std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)}};
  for (int i = 0; i < count; ++i) {
    if ((i + ::getpid()) % 2 == 0) {
      auto result = forget_task(config, dir);
      std::printf("signout %s\n", result ? "ok" : result.error().c_str());
    } else {
      auto result = mint_task(config, dir, "access-" + std::to_string(::getpid()) + "-" + std::to_string(i));
      std::printf("mint %s\n", result ? "ok" : result.error().c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lock" && argc == 5) return lock_mode(argv[2], std::stol(argv[3]), std::stol(argv[4]));
  if (mode == "ops" && argc == 6) return ops_mode(argv[2], argv[3], argv[4], std::stoi(argv[5]));
  std::fprintf(stderr, "usage: lock DIR TIMEOUT_MS HOLD_MS | ops DIR ORIGIN CA_FILE COUNT\n");
  return 2;
}
