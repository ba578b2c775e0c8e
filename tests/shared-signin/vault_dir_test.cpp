/*
 * Exercises the vault folder on a real file system: how its path is chosen from the environment,
 * which folders are accepted, and the two files kept inside, the lock `device.lock` and the
 * sign-out marker `signed-out-at`. Tests that touch files work in their own ScratchDir, and those
 * that change the environment restore it through EnvGuard. Refusals are checked from both sides,
 * by the returned error and by what is left on disk. Cases that need a file or folder of another
 * user are skipped when the process may not change owners.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <tavro/handle.hpp>
#include <tavro/shared_signin/vault_dir.hpp>
#include <vector>

#include "scratch_dir.hpp"

namespace tavro::shared_signin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The name is a fixed prefix and eight hex digits derived from the given text, with a leading zero
// kept. An empty text has a name of its own; it and the one for /home/user come back in the
// environment test below.
TEST(VaultDirName, WorkedNames) {
  EXPECT_EQ(vault_dir_name(""), "tavro-signin-84222325");
  EXPECT_EQ(vault_dir_name("/home/user"), "tavro-signin-09ba673d");
  EXPECT_EQ(vault_dir_name("a"), "tavro-signin-8601ec8c");
}

// Sets or unsets environment variables for one test and puts them back.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // The value is copied into a string at once, because a later setenv may overwrite what
      // getenv points to.
      const char* value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvGuard() {
    // A variable that was unset is removed again instead of being set to an empty text.
    for (const auto& [name, value] : m_saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(SharedVaultDir, EnvironmentRule) {
  // Has to stand before the first setenv, since it saves the values found at this moment.
  EnvGuard guard{"TAVRO_SIGNIN_DIR", "XDG_RUNTIME_DIR", "HOME", "TMPDIR"};
  ::setenv("TAVRO_SIGNIN_DIR", "relative//not-there/", 1);
  // The override is taken as given: it may be relative, and the folder need not exist.
  EXPECT_EQ(shared_vault_dir(), fs::path("relative//not-there/"));

  ::setenv("TAVRO_SIGNIN_DIR", "", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  ::setenv("HOME", "/home/user", 1);
  // An empty override counts as none. The runtime folder is the parent, and the name comes from
  // HOME.
  EXPECT_EQ(shared_vault_dir(), fs::path("/run/user/1000/tavro-signin-09ba673d"));

  ::setenv("XDG_RUNTIME_DIR", "", 1);
  ::setenv("TMPDIR", "/var/tmp", 1);
  ::unsetenv("HOME");
  // With an empty XDG_RUNTIME_DIR the parent is TMPDIR. An unset HOME gives the same name as an
  // empty text.
  EXPECT_EQ(shared_vault_dir(), fs::path("/var/tmp/tavro-signin-84222325"));

  ::setenv("HOME", "/home/\xff", 1);  // not valid Unicode: counts as empty
  EXPECT_EQ(shared_vault_dir(), fs::path("/var/tmp/tavro-signin-84222325"));
}

struct MarkerCase {
  std::string text;
  std::int64_t value;
};

class MarkerRead : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerRead, ParsesOrGivesZero) {
  ScratchDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the marker is read.
  std::ofstream(dir.path() / "signed-out-at", std::ios::binary) << GetParam().text;
  EXPECT_EQ(read_signed_out_at(dir.path()), GetParam().value) << GetParam().text;
}

// White space around the number is skipped, Unicode spaces included, and one sign is allowed.
// Whatever else is there makes the result 0, and so does a number too large for 64 bits, which is
// not cut to the nearest value. Some literals are split because a hex escape would otherwise
// swallow the digits after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerRead,
    testing::Values(MarkerCase{"42\n", 42}, MarkerCase{"  42 \r\n", 42},
                    MarkerCase{"\xE2\x80\x83"
                               "42\xC2\xA0",
                               42},
                    MarkerCase{"+5", 5}, MarkerCase{"-3", -3}, MarkerCase{"9223372036854775807", INT64_MAX},
                    MarkerCase{"-9223372036854775808", INT64_MIN}, MarkerCase{"9223372036854775808", 0},
                    MarkerCase{"", 0}, MarkerCase{"-", 0}, MarkerCase{"+", 0}, MarkerCase{"12a", 0},
                    MarkerCase{"1 2", 0}, MarkerCase{"+-1", 0}, MarkerCase{"0x10", 0}, MarkerCase{"4\xff", 0},
                    MarkerCase{"\xff"
                               "42",
                               0}));

// A plain TEST may share the name: the table's cases run as Cases/MarkerRead, so the two suites do
// not mix their fixtures.
TEST(MarkerRead, MissingFileIsZero) {
  ScratchDir dir;
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  // A missing folder is no error either and reads like a missing file.
  EXPECT_EQ(read_signed_out_at(dir.path() / "absent"), 0);
}

TEST(MarkerWrite, DigitsAndOneLineFeed) {
  ScratchDir dir;
  // Longer than the new text, so any remainder of the old content would show up in the comparison.
  std::ofstream(dir.path() / "signed-out-at") << "a much longer previous content\nsecond line\n";
  ASSERT_TRUE(write_signed_out_at(dir.path(), 1700000000123));
  std::ifstream in(dir.path() / "signed-out-at", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "1700000000123\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 1700000000123);
}

// The result exceeds the previous marker even when the clock stands still or was set back: with
// now 1000 and previous 3,601,000 it is 3,601,001. Only at the largest 64-bit value can it not
// grow, and there it stays instead of overflowing.
TEST(MarkerNext, LargerOfNowAndPreviousPlusOne) {
  EXPECT_EQ(next_signed_out_at(1000, 0), 1000);
  EXPECT_EQ(next_signed_out_at(1000, 1000), 1001);  // same millisecond
  EXPECT_EQ(next_signed_out_at(1000, 3600'000 + 1000), 3600'000 + 1001);
  EXPECT_EQ(next_signed_out_at(1000, -50), 1000);
  EXPECT_EQ(next_signed_out_at(1000, INT64_MAX), INT64_MAX);
}

// Dates the file `age` back from now; a negative age puts it in the future. It returns void
// because ASSERT needs that, so a failure here does not stop the calling test.
void set_age(const fs::path& file, std::chrono::nanoseconds age) {
  const auto when = std::chrono::system_clock::now().time_since_epoch() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(VaultLockTest, HoldsPidAndLineFeedAndIsGoneAfterRelease) {
  ScratchDir dir;
  // Neither `a` nor `b` exists yet, so taking the lock must create the whole path.
  const fs::path vault = dir.path() / "a" / "b";
  auto lock = acquire_vault_lock(vault, 0ms);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_TRUE(lock->armed());
  EXPECT_EQ(lock->path(), vault / "device.lock");
  EXPECT_EQ(file_text(vault / "device.lock"), std::to_string(::getpid()) + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(vault.c_str(), &info), 0);
  // The mask leaves the permission bits only; a new vault folder is open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Moving hands over the duty to remove the file. If the old guard kept it, its drop would free a
  // lock that `moved` still holds.
  VaultLock moved = std::move(*lock);
  EXPECT_FALSE(lock->armed());
  lock->drop();  // the moved-from guard removes nothing
  EXPECT_TRUE(fs::exists(vault / "device.lock"));
  moved.drop();
  EXPECT_FALSE(moved.armed());
  EXPECT_FALSE(fs::exists(vault / "device.lock"));
  moved.drop();  // twice is harmless
}

TEST(VaultLockTest, NotReentrantAndZeroTimeoutIsOneTry) {
  ScratchDir dir;
  auto first = acquire_vault_lock(dir.path(), 0ms);
  ASSERT_TRUE(first);
  const auto started = std::chrono::steady_clock::now();
  // The same process asks again and is refused like any other, so code that holds the lock must
  // not call something that takes it.
  auto second = acquire_vault_lock(dir.path(), 0ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockFailure::Busy);
  EXPECT_TRUE(second.error().text.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // hang guard only
  first->drop();
  // The failed attempt above must have left nothing behind that blocks the next one.
  EXPECT_TRUE(acquire_vault_lock(dir.path(), 0ms));
}

TEST(VaultLockTest, WaitsForTheTimeoutThenBusy) {
  ScratchDir dir;
  auto held = acquire_vault_lock(dir.path(), 0ms);
  ASSERT_TRUE(held);
  const auto started = std::chrono::steady_clock::now();
  auto waited = acquire_vault_lock(dir.path(), 300ms);
  EXPECT_FALSE(waited);
  // Only the lower bound is checked, since a loaded machine may take any time longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(VaultLockTest, StaleAfterMoreThanTwentySeconds) {
  struct Case {
    std::chrono::nanoseconds age;
    bool taken;
  };
  // Exactly 20 s cannot be set on the file and then observed later, so the
  // boundary is probed from just below; a future time is never stale.
  for (const Case& c : {Case{21s, true}, Case{19s, false}, Case{-3600s, false}}) {
    ScratchDir dir;
    const fs::path file = dir.path() / "device.lock";
    std::ofstream(file) << "12345\n";
    set_age(file, c.age);
    auto lock = acquire_vault_lock(dir.path(), 100ms);
    EXPECT_EQ(lock.has_value(), c.taken) << c.age.count();
    if (lock) {
      // The process id shows that the stale file was replaced and not merely taken over.
      EXPECT_EQ(file_text(file), std::to_string(::getpid()) + "\n");
    }
  }
}

TEST(VaultLockTest, UnremovableStaleLockEndsInBusy) {
  // A directory in the lock's place cannot be unlinked, by root neither.
  ScratchDir dir;
  const fs::path blocker = dir.path() / "device.lock";
  fs::create_directory(blocker);
  // Old enough to count as stale, so the attempt to remove it is really made; when that fails the
  // wait must still end.
  set_age(blocker, 60s);
  auto lock = acquire_vault_lock(dir.path(), 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockFailure::Busy);
}

TEST(VaultDirCheck, RefusesSymlinkAndFile) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(ensure_vault_dir(dir.path() / "link"));
  EXPECT_FALSE(ensure_vault_dir(dir.path() / "file"));
  auto lock = acquire_vault_lock(dir.path() / "link", 0ms);
  ASSERT_FALSE(lock);
  // Error and not Busy: waiting would not help with a refused folder.
  EXPECT_EQ(lock.error().kind, LockFailure::Error);
  // Nothing was created through the link in the folder it points to.
  EXPECT_FALSE(fs::exists(dir.path() / "real" / "device.lock"));
}

TEST(VaultDirCheck, RefusesWorldWritable) {
  ScratchDir dir;
  // The mode is set afterwards with chmod, because the umask would strip the write bits on
  // creation.
  fs::create_directory(dir.path() / "open");
  ::chmod((dir.path() / "open").c_str(), 0777);
  EXPECT_FALSE(ensure_vault_dir(dir.path() / "open"));
}

// Another user's id: the tests run as root, which may hand files to it.
constexpr uid_t kNobody = 65534;
enum class Owner { Me, Nobody };

// Hands `path` (not a link's target) to `owner`; false when this process may not.
bool give_to(const fs::path& path, Owner owner) {
  // The files already belong to this process, so these cases also run without root.
  if (owner == Owner::Me) return true;
  return ::lchown(path.c_str(), kNobody, kNobody) == 0;
}

// `trusted` is the single expected verdict for checking the folder, locking in it, and reading and
// writing its marker.
struct FolderCase {
  const char* name;
  mode_t mode;
  Owner owner;
  bool trusted;
};

class VaultFolderRule : public testing::TestWithParam<FolderCase> {};

// A folder the rule refuses is used for nothing: no lock, no marker read or
// written. The files in another user's folder are that user's too.
TEST_P(VaultFolderRule, TrustedFolderIsUsedForLockAndMarker) {
  const FolderCase& c = GetParam();
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "vault";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::ofstream(dir / "signed-out-at") << "42\n";
  ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
  // Comes before all the checks, so a process without the right to change owners skips the case
  // instead of failing it.
  if (!give_to(dir / "signed-out-at", c.owner) || !give_to(dir, c.owner)) GTEST_SKIP() << "needs root";

  EXPECT_EQ(ensure_vault_dir(dir).has_value(), c.trusted);
  // A refused folder reads as 0, the same as no marker, although the file holds 42.
  EXPECT_EQ(read_signed_out_at(dir), c.trusted ? 42 : 0);
  auto lock = acquire_vault_lock(dir, 0ms);
  EXPECT_EQ(lock.has_value(), c.trusted);
  if (!lock) {
    EXPECT_EQ(lock.error().kind, LockFailure::Error);
  }
  EXPECT_EQ(write_signed_out_at(dir, 43).has_value(), c.trusted);
  // Reads the file directly, past the folder rule, to show that a refused write left the old
  // content alone.
  EXPECT_EQ(file_text(dir / "signed-out-at"), c.trusted ? "43\n" : "42\n");
}

// A folder that group or others may write to passes only with the sticky bit, which keeps users
// from removing or renaming each other's files there. Another user's folder fails whatever its
// mode, even when it is private or sticky.
INSTANTIATE_TEST_SUITE_P(Cases, VaultFolderRule,
                         testing::Values(FolderCase{"mine_private", 0700, Owner::Me, true},
                                         FolderCase{"mine_readable", 0755, Owner::Me, true},
                                         FolderCase{"mine_group_writable", 0770, Owner::Me, false},
                                         FolderCase{"mine_writable_by_all", 0777, Owner::Me, false},
                                         FolderCase{"mine_shared_sticky", 01777, Owner::Me, true},
                                         FolderCase{"mine_group_sticky", 01770, Owner::Me, true},
                                         FolderCase{"others_private", 0700, Owner::Nobody, false},
                                         FolderCase{"others_readable", 0755, Owner::Nobody, false},
                                         FolderCase{"others_shared_sticky", 01777, Owner::Nobody, false}),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(VaultFolderRule, RootsSharedFolderServesOtherUsers) {
  // A folder such as /tmp belongs to root; root can change anything anyway.
  ScratchDir scratch;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const fs::path dir = scratch.path() / "shared";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  // mkdtemp makes the scratch folder with mode 0700, and the other user must be able to pass
  // through it to reach `shared`.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  // In this style the child starts the test program anew and runs this test from its beginning,
  // rather than going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The change of user cannot be undone, so it happens in a child process. The group goes first,
  // because after setuid the process may no longer change it. The exit code names the step that
  // failed: 3 for the change of user, 1 for the lock, 2 for the marker.
  EXPECT_EXIT(
      {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(3);
        auto lock = acquire_vault_lock(dir, 0ms);
        if (!lock) std::_Exit(1);
        if (!write_signed_out_at(dir, 7) || read_signed_out_at(dir) != 7) std::_Exit(2);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

enum class MarkerKind { File, LinkToFile, Fifo, Directory, OthersFile };

struct MarkerKindCase {
  const char* name;
  MarkerKind kind;
  std::int64_t value;
};

// Puts `kind` at the marker's place in `dir`; a file or link target holds 42.
void place_marker(const fs::path& dir, const fs::path& elsewhere, MarkerKind kind) {
  const fs::path marker = dir / "signed-out-at";
  switch (kind) {
    case MarkerKind::File:
    case MarkerKind::OthersFile:
      // OthersFile starts out the same; the caller changes its owner afterwards.
      std::ofstream(marker) << "42\n";
      break;
    case MarkerKind::LinkToFile:
      // The target holds a valid number, so reading through the link would give 42 and be noticed.
      std::ofstream(elsewhere) << "42\n";
      fs::create_symlink(elsewhere, marker);
      break;
    case MarkerKind::Fifo:
      ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
      break;
    case MarkerKind::Directory:
      fs::create_directory(marker);
      break;
  }
}

class MarkerKindRead : public testing::TestWithParam<MarkerKindCase> {};

TEST_P(MarkerKindRead, OnlyOwnRegularFileCountsAndNothingBlocks) {
  const MarkerKindCase& c = GetParam();
  ScratchDir dir;
  const fs::path marker = dir.path() / "signed-out-at";
  place_marker(dir.path(), dir.path() / "elsewhere", c.kind);
  if (c.kind == MarkerKind::OthersFile && !give_to(marker, Owner::Nobody)) GTEST_SKIP() << "needs root";
  // Opening a FIFO for reading normally waits for a writer. The read runs on its own thread so
  // that this one can give up after 5 s and report it.
  auto read = std::async(std::launch::async, [&] { return read_signed_out_at(dir.path()); });
  if (read.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "reading the marker blocked";
    // Let a reader stuck on a FIFO go, so that the test ends.
    (void)UniqueFd(::open(marker.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  // get() waits for the reader to finish, which is why a blocked one has to be released first.
  EXPECT_EQ(read.get(), c.value);
}

// Only the plain file of one's own gives its number; each of the others reads as 0, like a missing
// marker.
INSTANTIATE_TEST_SUITE_P(Cases, MarkerKindRead,
                         testing::Values(MarkerKindCase{"file", MarkerKind::File, 42},
                                         MarkerKindCase{"link_to_file", MarkerKind::LinkToFile, 0},
                                         MarkerKindCase{"fifo", MarkerKind::Fifo, 0},
                                         MarkerKindCase{"directory", MarkerKind::Directory, 0},
                                         MarkerKindCase{"others_file", MarkerKind::OthersFile, 0}),
                         [](const testing::TestParamInfo<MarkerKindCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MarkerWrite, ReplacesALinkInsteadOfWritingThroughIt) {
  ScratchDir dir;
  const fs::path target = dir.path() / "elsewhere";
  place_marker(dir.path(), target, MarkerKind::LinkToFile);
  ASSERT_TRUE(write_signed_out_at(dir.path(), 99));
  // Writing through the link would have put 99 here.
  EXPECT_EQ(file_text(target), "42\n");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "signed-out-at"));
  EXPECT_EQ(file_text(dir.path() / "signed-out-at"), "99\n");
  // Nothing else is left beside the marker.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // Directory entries come in no particular order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "signed-out-at"}));
}

TEST(SharedVaultDir, ChosenFolderThroughALinkIsItsTarget) {
  EnvGuard guard{"TAVRO_SIGNIN_DIR"};
  ScratchDir scratch;
  const fs::path real = scratch.path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, scratch.path() / "absolute");
  // The target "real" is relative to the folder that holds the link, not to the working directory
  // of the test.
  fs::create_directory_symlink("real", scratch.path() / "relative");
  for (const char* name : {"absolute", "relative"}) {
    ::setenv("TAVRO_SIGNIN_DIR", (scratch.path() / name).c_str(), 1);
    const fs::path dir = shared_vault_dir();
    // The link is resolved here, when the path is chosen; ensure_vault_dir itself refuses a link.
    EXPECT_EQ(dir, real) << name;
    // The guard ends with each round of the loop; otherwise the second round, with its zero
    // timeout, would find the lock taken.
    auto lock = acquire_vault_lock(dir, 0ms);
    ASSERT_TRUE(lock) << name << ": " << lock.error().text;
    EXPECT_TRUE(fs::exists(real / "device.lock"));
  }
  // Only the last component is followed, once: a link to a link is refused.
  fs::create_directory_symlink(scratch.path() / "absolute", scratch.path() / "twice");
  ::setenv("TAVRO_SIGNIN_DIR", (scratch.path() / "twice").c_str(), 1);
  // Following `twice` once leads to `absolute`, which is itself a link and is refused as a vault
  // folder.
  EXPECT_FALSE(ensure_vault_dir(shared_vault_dir()));
  // The target is checked like any vault folder.
  const fs::path others = scratch.path() / "others";
  fs::create_directory(others);
  if (!give_to(others, Owner::Nobody)) GTEST_SKIP() << "needs root";
  fs::create_directory_symlink(others, scratch.path() / "to-others");
  ::setenv("TAVRO_SIGNIN_DIR", (scratch.path() / "to-others").c_str(), 1);
  // Choosing the path does not look at the owner; the refusal comes only from ensure_vault_dir.
  EXPECT_EQ(shared_vault_dir(), others);
  EXPECT_FALSE(ensure_vault_dir(shared_vault_dir()));
}

}  // namespace
}  // namespace tavro::shared_signin
