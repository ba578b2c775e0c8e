// A helper process for the cross-process tests: takes the vault lock, or runs
// a series of sign-outs and mints against a test platform and the real keyring.
//   lock DIR TIMEOUT_MS HOLD_MS
//   ops DIR ORIGIN CA_FILE COUNT FIRST   (FIRST: signout or mint; the kinds alternate)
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

enum class Op { SignOut, Mint };

// The op's outcome word: "ok", or the task's error word ("busy" when the lock stayed taken).
std::string run_op(const SigninConfig& config, const std::string& dir, Op op, int i) {
  if (op == Op::SignOut) {
    auto result = forget_task(config, dir);
    return result ? "ok" : result.error();
  }
  auto result = mint_task(config, dir, "access-" + std::to_string(::getpid()) + "-" + std::to_string(i));
  return result ? "ok" : result.error();
}

int ops_mode(const std::string& dir, const std::string& origin, const std::string& ca, int count, Op first) {
  auto store = secret_service_store(std::chrono::seconds(30));
  // Generous bounds: the test is about the lock and the vault, not about a loaded machine's speed.
  SigninConfig config{
      origin, ca, *store,
      HttpTimeouts{std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)}};
  const auto started = Clock::now();
  for (int i = 0; i < count; ++i) {
    const Op op = (i % 2 == 0) == (first == Op::SignOut) ? Op::SignOut : Op::Mint;
    std::string outcome = run_op(config, dir, op, i);
    // The first op waits its turn, however many times the lock is found taken, so that every
    // worker gets through once and both kinds surely run under contention; the later ones may
    // end busy, as they would in real use.
    while (i == 0 && outcome == "busy" && elapsed_ms(started) < 120'000) outcome = run_op(config, dir, op, i);
    std::printf("%s %s\n", op == Op::SignOut ? "signout" : "mint", outcome.c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lock" && argc == 5) return lock_mode(argv[2], std::stol(argv[3]), std::stol(argv[4]));
  if (mode == "ops" && argc == 7) {
    const std::string first = argv[6];
    if (first == "signout" || first == "mint") {
      return ops_mode(argv[2], argv[3], argv[4], std::stoi(argv[5]),
                      first == "signout" ? Op::SignOut : Op::Mint);
    }
  }
  std::fprintf(stderr, "usage: lock DIR TIMEOUT_MS HOLD_MS | ops DIR ORIGIN CA_FILE COUNT signout|mint\n");
  return 2;
}
