// The vault lock between real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tavro/shared_signin/vault_dir.hpp>
#include <thread>

#include "child_process.hpp"
#include "tests/shared-signin/scratch_dir.hpp"

namespace tavro::shared_signin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_live::ChildProcess;

// A missing file gives an empty string, which the polling loop below relies on.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Sets both access and modification time; a negative age puts them in the future.
void set_age(const fs::path& file, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Takes the number after the first space, so "busy 3012" gives 3012.
long reported_ms(const std::string& output) {
  return std::stol(output.substr(output.find(' ') + 1));
}

TEST(LockAcrossProcesses, SecondProcessWaitsThenBusy) {
  ScratchDir dir;
  auto held = acquire_vault_lock(dir.path(), 0ns);
  ASSERT_TRUE(held);
  // This process holds the lock throughout, so the child uses up its 3000 ms and exits with 1. The
  // file must still name this process afterwards.
  ChildProcess child({VAULT_WORKER, "lock", dir.path().string(), "3000", "0"});
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.output().substr(0, 5), "busy ") << child.output();
  EXPECT_GE(reported_ms(child.output()), 3000);
  EXPECT_EQ(file_text(dir.path() / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(LockAcrossProcesses, HolderPidWhileHeldAndTakenAfterRelease) {
  ScratchDir dir;
  ChildProcess holder({VAULT_WORKER, "lock", dir.path().string(), "0", "700"});
  const fs::path lock_file = dir.path() / "device.lock";
  // Gives the child up to 200 x 10 ms = 2 s to write its pid. Without this wait, the acquire below
  // could win the lock first.
  for (int i = 0; i < 200 && file_text(lock_file).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(file_text(lock_file), std::to_string(holder.pid()) + "\n");
  auto mine = acquire_vault_lock(dir.path(), 3s);
  ASSERT_TRUE(mine);  // the holder released after 700 ms
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(file_text(lock_file), std::to_string(::getpid()) + "\n");
  mine->drop();
  EXPECT_FALSE(fs::exists(lock_file));
}

TEST(LockAcrossProcesses, StaleLockIsTakenOverAndFutureOneIsNot) {
  ScratchDir dir;
  const fs::path lock_file = dir.path() / "device.lock";
  std::ofstream(lock_file) << "99999\n";
  // Must follow the write, which would reset the time. At 25 s old the file counts as abandoned,
  // so the child takes it over and its release removes it.
  set_age(lock_file, 25s);
  ChildProcess taker({VAULT_WORKER, "lock", dir.path().string(), "3000", "0"});
  EXPECT_EQ(taker.wait(), 0);
  EXPECT_EQ(taker.output().substr(0, 6), "taken ") << taker.output();
  EXPECT_FALSE(fs::exists(lock_file));

  std::ofstream(lock_file) << "99999\n";
  // A time one hour ahead is not treated as stale: the child gives up after 300 ms and leaves the
  // file in place.
  set_age(lock_file, -3600s);
  ChildProcess waiter({VAULT_WORKER, "lock", dir.path().string(), "300", "0"});
  EXPECT_EQ(waiter.wait(), 1);
  EXPECT_EQ(waiter.output().substr(0, 5), "busy ") << waiter.output();
  EXPECT_TRUE(fs::exists(lock_file));
}

}  // namespace
}  // namespace tavro::shared_signin
