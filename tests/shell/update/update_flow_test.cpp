// The three update steps on a real folder, with the installer check, start and
// exit replaced by a recording host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "src/shell/update/pieces.hpp"
#include "update_test_support.hpp"

namespace fs = std::filesystem;
using namespace tavro::shell;
using tavro::test::read_file;
using tavro::test::TempDir;
using tavro::test::write_file;

namespace {

// The error of an answer, so that an unexpected success fails the check
// instead of the test program.
template <typename T>
std::string error_of(const std::expected<T, std::string>& answer) {
  return answer ? std::string("(succeeded)") : answer.error();
}

// Everything the descriptor reads from its start.
std::string bytes_of(int fd) {
  std::string bytes;
  char buffer[4096];
  // Reading at the offset bytes.size() leaves the descriptor's own position where it was. The loop
  // stops at the end of the file and on an error alike, so a failed read shows up as a shorter
  // string in the comparison.
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

// Records each call and answers from two fields that a test may set beforehand. A default
// std::expected<void, ...> is a success, so tests only write an answer when they want a refusal.
class RecordingHost final : public UpdateHost {
 public:
  void progress(const UpdateProgress& progress) override { m_progress.push_back(progress); }
  std::expected<void, std::string> verify(const InstallerFile& installer) override {
    m_verified.push_back(installer.path);
    // Read before the hook below runs, so the recorded bytes are those from before a test swaps
    // the file.
    m_checked_bytes.push_back(bytes_of(installer.fd));
    if (m_while_checking) m_while_checking(installer.path);
    return m_verify_answer;
  }
  std::expected<void, std::string> launch(const InstallerFile& installer) override {
    m_launched.push_back(installer.path);
    return m_launch_answer;
  }
  // Counts the call instead of ending the process, which would take the test program with it.
  void installer_started() override { ++m_exit_threads; }

  std::vector<UpdateProgress> m_progress;
  std::vector<fs::path> m_verified;
  std::vector<std::string> m_checked_bytes;
  // Runs inside verify, the moment between install opening the file and starting it; left empty,
  // it is skipped.
  std::function<void(const fs::path&)> m_while_checking;
  std::vector<fs::path> m_launched;
  int m_exit_threads = 0;
  std::expected<void, std::string> m_verify_answer;
  std::expected<void, std::string> m_launch_answer;
};

// GoogleTest builds a new fixture for each test, so each starts with an empty slot, an empty
// temporary folder and no recorded calls.
class UpdateFlow : public testing::Test {
 protected:
  fs::path folder() const { return m_temp.path() / "tavro-update"; }
  // A download's file is <folder>/<its own place>/<installer name>.
  void expect_in_own_place(const fs::path& path, const std::string& name) const {
    EXPECT_EQ(path.filename(), name) << path;
    // Two steps up from the file is the shared folder. The place in between has a name the tests
    // cannot predict, so only its depth is checked.
    EXPECT_EQ(path.parent_path().parent_path(), folder()) << path;
  }
  // Without a total the size counts as unknown. A failed begin is reported here but does not stop
  // the test: the caller then gets an empty path. The error is only read when the check fails, as
  // a success holds none.
  std::string begin(std::string_view filename, std::optional<std::uint64_t> total = std::nullopt) {
    auto path = begin_download(m_slot, m_temp.path(), filename, total);
    EXPECT_TRUE(path.has_value()) << path.error();
    return path.value_or("");
  }
  // Answers with the running count of the download, not the size of this chunk: "QUJD" gives 3,
  // and "RA==" after it gives 4.
  std::expected<std::uint64_t, std::string> chunk(std::string_view data) {
    return append_chunk(m_host, m_slot, data);
  }

  TempDir m_temp;
  UpdateSlot m_slot;
  RecordingHost m_host;
};

TEST_F(UpdateFlow, ChunksAppendAndReportProgress) {
  // The directories, the space and the final dot go, while the dot inside and the upper case stay.
  std::string path = begin("../../x/Setup 2.0.EXE.", 4);
  expect_in_own_place(path, "Setup2.0.EXE");
  EXPECT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(chunk("RA=="), 4u);
  EXPECT_EQ(read_file(path), "ABCD");
  ASSERT_EQ(m_host.m_progress.size(), 2u);
  EXPECT_EQ(m_host.m_progress[0].received, 3u);
  EXPECT_EQ(m_host.m_progress[0].total, 4u);
  // 3 of 4 bytes are 75 percent; the fourth byte makes it 100.
  EXPECT_EQ(m_host.m_progress[0].percent, 75);
  EXPECT_EQ(m_host.m_progress[1].percent, 100);
}

TEST_F(UpdateFlow, EmptyAndShortChunksStillReport) {
  std::string path = begin("setup.deb");
  EXPECT_EQ(chunk(""), 0u);
  // One base64 character carries six bits, too few for a byte, so nothing is appended. "QQ"
  // carries twelve and gives one byte, 'A'. Nothing is carried over between chunks: the lone "Q"
  // does not join the "QQ" after it.
  EXPECT_EQ(chunk("Q"), 0u);
  EXPECT_EQ(chunk("QQ"), 1u);
  EXPECT_EQ(read_file(path), "A");
  ASSERT_EQ(m_host.m_progress.size(), 3u);
  for (const auto& p : m_host.m_progress) {
    // An unknown total is reported as 0, and the percent as -1 instead of a division by zero.
    EXPECT_EQ(p.total, 0u);
    EXPECT_EQ(p.percent, -1);
  }
}

TEST_F(UpdateFlow, BadBase64LeavesFileAndCountAlone) {
  std::string path = begin("setup.exe");
  ASSERT_EQ(chunk("QUJD"), 3u);
  // The leading "QQ" would decode to a byte, but one bad character refuses the whole chunk before
  // anything is written, counted or reported.
  EXPECT_EQ(chunk("QQ-").error(), "bad base64");
  EXPECT_EQ(read_file(path), "ABC");
  EXPECT_EQ(m_slot.download->received, 3u);
  EXPECT_EQ(m_host.m_progress.size(), 1u);
}

TEST_F(UpdateFlow, WithoutBeginThereIsNoDownload) {
  EXPECT_EQ(chunk("QUJD").error(), "no download in progress");
  EXPECT_EQ(chunk("QQ-").error(), "bad base64");  // decoding comes first
  EXPECT_EQ(install_download(m_host, m_slot).error(), "no download in progress");
  EXPECT_TRUE(m_host.m_progress.empty());
}

TEST_F(UpdateFlow, FailedBeginKeepsTheRecord) {
  std::string path = begin("setup.exe", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  // Both names are refused before the slot is touched, so the running download keeps its path and
  // its count. "..." fails differently because nothing is left of it once the dots are trimmed.
  EXPECT_EQ(begin_download(m_slot, m_temp.path(), "setup.zip", 1).error(), "unsupported installer kind");
  EXPECT_EQ(begin_download(m_slot, m_temp.path(), "...", 1).error(), "bad installer name");
  ASSERT_TRUE(m_slot.download);
  EXPECT_EQ(m_slot.download->path, path);
  EXPECT_EQ(m_slot.download->received, 3u);
}

TEST_F(UpdateFlow, PathTricksStayInsideTheFolder) {
  // The entry with a NUL passes its length, 14, since a string made from the bare literal would
  // end after "evil" and never test what follows.
  const std::string tricks[] = {"../../../../etc/evil.deb",
                                "/etc/evil.deb",
                                "..\\..\\evil.exe",
                                std::string("evil\0/../x.msi", 14),
                                "C:\\Windows\\evil.exe",
                                std::string(10000, '.') + "evil.appimage",
                                "./.../evil.deb"};
  for (const auto& trick : tricks) {
    auto path = begin_download(m_slot, m_temp.path(), trick, std::nullopt);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(fs::path(*path).parent_path().parent_path(), folder()) << *path;
    // Begin itself creates the file, so it exists before the first chunk.
    EXPECT_TRUE(fs::is_regular_file(*path));
  }
  EXPECT_EQ(begin_download(m_slot, m_temp.path(), std::string(10000, 'a') + ".exe", 1).error(),
            "bad installer name");
}

TEST_F(UpdateFlow, InstallChecksSizesBeforeVerifying) {
  begin("setup.exe");
  // No total was given, so there is no size to disagree with; zero received bytes are refused on
  // their own.
  EXPECT_EQ(install_download(m_host, m_slot).error(), "incomplete download");  // nothing received

  std::string path = begin("setup.exe", 2);
  ASSERT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(install_download(m_host, m_slot).error(), "size mismatch");
  // Appending does not enforce the total: 3 + 1 = 4 bytes are taken although 2 were announced, and
  // only install compares them.
  EXPECT_EQ(chunk("QQ=="), 4u);  // more only makes it worse
  EXPECT_EQ(install_download(m_host, m_slot).error(), "size mismatch");

  path = begin("setup.exe");
  ASSERT_EQ(chunk("QUJD"), 3u);
  // Without a total, install still compares the file with the count: 2 bytes on disk against 3
  // received. A missing file, tried next, gets the same answer.
  write_file(path, "AB");  // the file changed behind the shell's back
  EXPECT_EQ(install_download(m_host, m_slot).error(), "incomplete download");
  fs::remove(path);
  EXPECT_EQ(install_download(m_host, m_slot).error(), "incomplete download");
  // None of the five refusals above reached the host, so a file of the wrong size is never checked
  // or started.
  EXPECT_TRUE(m_host.m_verified.empty());
  EXPECT_TRUE(m_host.m_launched.empty());
}

TEST_F(UpdateFlow, RefusedInstallerIsNeverStarted) {
  std::string path = begin("setup.deb", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  // The host's text for a refused check comes back unchanged, while a launch failure gets a
  // prefix.
  m_host.m_verify_answer = std::unexpected(std::string("installer not signed"));
  EXPECT_EQ(install_download(m_host, m_slot).error(), "installer not signed");
  EXPECT_EQ(m_host.m_verified, std::vector<fs::path>{path});
  EXPECT_TRUE(m_host.m_launched.empty());
  EXPECT_EQ(m_host.m_exit_threads, 0);
  // A refusal keeps the record, so the slot still knows which file the next begin has to remove.
  ASSERT_TRUE(m_slot.download);
  EXPECT_EQ(m_slot.download->received, 3u);
}

TEST_F(UpdateFlow, LaunchFailureIsPrefixed) {
  begin("setup.deb");
  ASSERT_EQ(chunk("QUJD"), 3u);
  m_host.m_launch_answer = std::unexpected(std::string("program not found"));
  EXPECT_EQ(install_download(m_host, m_slot).error(), "Failed to start installer: program not found");
  // The exit is only asked for after a successful launch; otherwise the shell would leave with no
  // installer running.
  EXPECT_EQ(m_host.m_exit_threads, 0);
  EXPECT_TRUE(m_slot.download);
}

TEST_F(UpdateFlow, VerifiedInstallerIsStartedThenTheShellLeaves) {
  std::string path = begin("setup.appimage", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  // On success the answer is the path that begin gave, the same one the host was told to launch.
  EXPECT_EQ(install_download(m_host, m_slot), path);
  EXPECT_EQ(m_host.m_launched, std::vector<fs::path>{path});
  EXPECT_EQ(m_host.m_exit_threads, 1);
  EXPECT_TRUE(m_slot.download);  // the record stays
}

TEST_F(UpdateFlow, ChunkIntoADeletedFileFailsWithTheSystemText) {
  std::string path = begin("setup.exe");
  fs::remove(path);
  // Begin made the file, and appending opens it without creating it, hence the system's "no such
  // file". Creating it anew would leave a file that lacks the earlier chunks.
  EXPECT_EQ(chunk("QUJD").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path));  // never re-created
  EXPECT_EQ(m_slot.download->received, 0u);
}

TEST_F(UpdateFlow, NonUtf8TempPathIsAnsweredWithReplacement) {
  // The lone byte 0xe9 is not valid UTF-8, yet Linux accepts it in a file name.
  fs::path odd = m_temp.path() / "caf\xe9";
  fs::create_directory(odd);
  auto path = begin_download(m_slot, odd, "setup.exe", std::nullopt);
  ASSERT_TRUE(path.has_value()) << path.error();
  ASSERT_TRUE(m_slot.download);
  const fs::path real = m_slot.download->path;
  EXPECT_EQ(real.parent_path().parent_path(), odd / "tavro-update");
  // The answer is text, so the bad byte becomes U+FFFD (ef bf bd) and the string no longer names
  // the real file. File work has to use the path in the slot, which keeps the original byte.
  EXPECT_EQ(*path,
            (m_temp.path() / "caf\xef\xbf\xbd" / "tavro-update" / real.parent_path().filename() / "setup.exe")
                .string());
  EXPECT_TRUE(fs::exists(real));  // the real file is used
}

// The folder sits in a directory that other users can write to.
TEST(UpdateFolder, CreatedPrivateAndOthersRefused) {
  TempDir temp;
  // Neither "new" nor "parents" exists yet, so the missing parents are made as well.
  auto folder = prepare_update_folder(temp.path() / "new" / "parents");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  struct stat info {};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  // The mask 07777 also covers the set-id and sticky bits, so none of them may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // The umask cuts the mode given to mkdir, so chmod sets 0777 whatever the umask is.
  TempDir open;
  ::mkdir((open.path() / "tavro-update").c_str(), 0777);
  ::chmod((open.path() / "tavro-update").c_str(), 0777);
  EXPECT_EQ(prepare_update_folder(open.path()).error(), "update folder is writable by others");

  TempDir linked;
  // The link's target is a private folder of the same user, so the link itself is the only reason
  // left to refuse.
  fs::create_directory(linked.path() / "real", linked.path());
  ::chmod((linked.path() / "real").c_str(), 0700);
  fs::create_directory_symlink(linked.path() / "real", linked.path() / "tavro-update");
  EXPECT_EQ(prepare_update_folder(linked.path()).error(), "update folder is a symlink");

  TempDir file;
  write_file(file.path() / "tavro-update", "x");
  EXPECT_EQ(prepare_update_folder(file.path()).error(), "Not a directory (os error 20)");
}

TEST(UpdateFolder, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
  TempDir temp;
  fs::path folder = temp.path() / "tavro-update";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The mode is already 0700, which leaves the owner as the only thing wrong with the folder.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(prepare_update_folder(temp.path()).error(), "update folder belongs to another user");
}

TEST(UpdateFolder, UnwritableParentGivesTheSystemText) {
  // Permission bits do not hold root back, so the folder would be created and the expected error
  // would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempDir temp;
  ::chmod(temp.path().c_str(), 0500);
  EXPECT_EQ(prepare_update_folder(temp.path()).error(), "Permission denied (os error 13)");
}

// A second begin starts a separate download in a place of its own; the
// unfinished one it replaces goes.
TEST_F(UpdateFlow, EachBeginGetsAPlaceOfItsOwnAndTheUnfinishedOneGoes) {
  // All 3 announced bytes arrive, but the download counts as unfinished because it was never
  // installed.
  std::string first = begin("setup.exe", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  std::string second = begin("other/setup.exe");
  EXPECT_NE(second, first);
  expect_in_own_place(first, "setup.exe");
  expect_in_own_place(second, "setup.exe");
  EXPECT_EQ(m_slot.download->received, 0u);
  EXPECT_EQ(m_slot.download->total, 0u);
  // The whole place goes, not just the file in it, so abandoned downloads leave no empty folders.
  EXPECT_FALSE(fs::exists(fs::path(first).parent_path())) << "the unfinished download stays";
  struct stat place {
  }, file{};
  ASSERT_EQ(::lstat(fs::path(second).parent_path().c_str(), &place), 0);
  ASSERT_EQ(::lstat(second.c_str(), &file), 0);
  EXPECT_TRUE(S_ISDIR(place.st_mode));
  EXPECT_EQ(place.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  // The owner can write while chunks arrive; install takes that right away later.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(chunk("QQ=="), 1u);
  EXPECT_EQ(read_file(second), "A");
}

// Two shells of the user share "tavro-update": one name, two files.
TEST_F(UpdateFlow, TwoShellsBeginningOneNameNeverShareAFile) {
  // A second slot plays the second shell: it shares the folder but has its own record, so its
  // begin does not remove the first one's download.
  UpdateSlot other;
  std::string mine = begin("Setup.AppImage");
  auto theirs = begin_download(other, m_temp.path(), "Setup.AppImage", std::nullopt);
  ASSERT_TRUE(theirs.has_value()) << theirs.error();
  EXPECT_NE(*theirs, mine);
  ASSERT_EQ(chunk("QUJD"), 3u);
  ASSERT_EQ(append_chunk(m_host, other, "RA=="), 1u);
  EXPECT_EQ(read_file(mine), "ABC");
  EXPECT_EQ(read_file(*theirs), "D");
}

struct SealCase {
  std::string name;
  bool verified;
  // The permissions expected after install. An AppImage is itself the program that runs, so it
  // keeps the execute bit: 0500 against 0400 for the others.
  unsigned mode;
};

// Checked or refused, the file is read-only from the check on, and chunks
// fail as for a file that cannot be opened for appending.
TEST_F(UpdateFlow, TheCheckedFileIsReadOnlyAndTakesNoMoreChunks) {
  const SealCase cases[] = {{"setup.deb", true, 0400},
                            {"setup.exe", true, 0400},
                            {"Tool.AppImage", true, 0500},
                            {"setup.deb", false, 0400},
                            {"Tool.AppImage", false, 0500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.verified ? " verified" : " refused"));
    // Set anew in each round because the rounds share one host; a refusal would otherwise carry
    // over.
    m_host.m_verify_answer = c.verified ? std::expected<void, std::string>()
                                        : std::unexpected(std::string("installer not signed"));
    std::string path = begin(c.name, 3);
    ASSERT_EQ(chunk("QUJD"), 3u);
    EXPECT_EQ(install_download(m_host, m_slot).has_value(), c.verified);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(error_of(chunk("RA==")), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(path), "ABC");
    EXPECT_EQ(m_slot.download->received, 3u);
  }
}

// The installer reads its file after the shell has answered (and gone): a
// new begin leaves a started download alone, and removes a refused one.
TEST_F(UpdateFlow, AStartedInstallerOutlivesTheNextBegin) {
  std::string started = begin("setup.deb", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  ASSERT_TRUE(install_download(m_host, m_slot).has_value());
  // Same name and same slot as the started download: only its having been launched keeps the
  // earlier file from being removed.
  std::string next = begin("setup.deb", 3);
  ASSERT_EQ(chunk("RA=="), 1u);
  EXPECT_NE(next, started);
  EXPECT_EQ(read_file(started), "ABC");

  m_host.m_verify_answer = std::unexpected(std::string("installer not signed"));
  // "D" is already there, and "RUY=" adds "EF" to make the announced 3 bytes. Without them install
  // would stop at the size and never reach the refusal.
  ASSERT_EQ(chunk("RUY="), 3u);
  ASSERT_FALSE(install_download(m_host, m_slot).has_value());
  begin("setup.deb");
  EXPECT_FALSE(fs::exists(fs::path(next).parent_path())) << "a refused download stays";
  EXPECT_EQ(read_file(started), "ABC");
}

// A link planted in the download's place, for its file or for the place
// itself, is never followed: chunks fail, the target keeps its bytes, and
// install finds no complete download to check.
TEST_F(UpdateFlow, LinksPlantedInThePlaceAreNeverFollowed) {
  enum class Planted { File, Place };
  // The system's word for opening a link as a file, and as a folder.
  const std::pair<Planted, std::string> cases[] = {
      {Planted::File, "Too many levels of symbolic links (os error 40)"},
      {Planted::Place, "Not a directory (os error 20)"}};
  for (const auto& [planted, refusal] : cases) {
    SCOPED_TRACE(planted == Planted::File ? "file" : "place");
    fs::path path = begin("setup.deb");
    ASSERT_EQ(chunk("QUJD"), 3u);
    fs::path elsewhere = m_temp.path() / "elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    // Same name, same bytes and same length as the real download, so a size check alone could not
    // tell that the link had been followed.
    write_file(elsewhere / "setup.deb", "ABC");
    if (planted == Planted::File) {
      fs::remove(path);
      fs::create_symlink(elsewhere / "setup.deb", path);
    } else {
      fs::remove_all(path.parent_path());
      fs::create_directory_symlink(elsewhere, path.parent_path());
    }
    EXPECT_EQ(error_of(chunk("RA==")), refusal);
    EXPECT_EQ(read_file(elsewhere / "setup.deb"), "ABC");
    EXPECT_EQ(error_of(install_download(m_host, m_slot)), "incomplete download");
    // A new begin of the name makes a new place and leaves the link's target be.
    fs::path next = begin("setup.deb");
    EXPECT_NE(next, path);
    // symlink_status looks at the entry itself; is_regular_file on the plain path would also
    // accept a link to a file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(next)));
    // Begin also clears away the download it replaces, and that removal must not reach through the
    // link either.
    EXPECT_EQ(read_file(elsewhere / "setup.deb"), "ABC");
  }
  EXPECT_TRUE(m_host.m_verified.empty());
  EXPECT_TRUE(m_host.m_launched.empty());
}

// The check reads the descriptor that install opened; should the path name
// another file once the check is done, nothing is started.
TEST_F(UpdateFlow, WhatIsCheckedIsWhatIsStarted) {
  std::string path = begin("setup.deb", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  ASSERT_TRUE(install_download(m_host, m_slot).has_value());
  EXPECT_EQ(m_host.m_checked_bytes, std::vector<std::string>{"ABC"});

  path = begin("setup.deb", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  m_host.m_while_checking = [&](const fs::path& checked) {
    // "XYZ" is as long as "ABC", so the size does not give the swap away. The file is made inside
    // the same temporary folder because rename cannot cross file systems.
    write_file(m_temp.path() / "swap", "XYZ");
    // Rename replaces the name, not the file: the open descriptor still refers to the old bytes
    // while the path now leads to the new ones.
    fs::rename(m_temp.path() / "swap", checked);
  };
  EXPECT_EQ(error_of(install_download(m_host, m_slot)), "installer damaged");
  EXPECT_EQ(m_host.m_checked_bytes.back(), "ABC");
  // The one launch is that of the first half of the test.
  EXPECT_EQ(m_host.m_launched.size(), 1u) << "the swapped file was started";
}

}  // namespace
