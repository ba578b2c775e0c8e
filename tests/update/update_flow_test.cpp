// The three update steps on a real folder, with the installer check, start and
// exit replaced by a recording host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "update_internal.hpp"
#include "update_test_support.hpp"

namespace fs = std::filesystem;
using namespace tavro::shell;
using tavro::test::read_file;
using tavro::test::TempDir;
using tavro::test::write_file;

namespace {

class RecordingHost final : public UpdateHost {
 public:
  void progress(const UpdateProgress& progress) override { m_progress.push_back(progress); }
  std::expected<void, std::string> verify(const fs::path& path) override {
    m_verified.push_back(path);
    return m_verify_answer;
  }
  std::expected<void, std::string> launch(const fs::path& path) override {
    m_launched.push_back(path);
    return m_launch_answer;
  }
  void installer_started() override { ++m_exit_threads; }

  std::vector<UpdateProgress> m_progress;
  std::vector<fs::path> m_verified;
  std::vector<fs::path> m_launched;
  int m_exit_threads = 0;
  std::expected<void, std::string> m_verify_answer;
  std::expected<void, std::string> m_launch_answer;
};

class UpdateFlow : public testing::Test {
 protected:
  fs::path folder() const { return m_temp.path() / "tavro-update"; }
  std::string begin(std::string_view filename, std::optional<std::uint64_t> total = std::nullopt) {
    auto path = begin_download(m_slot, m_temp.path(), filename, total);
    EXPECT_TRUE(path.has_value()) << path.error();
    return path.value_or("");
  }
  std::expected<std::uint64_t, std::string> chunk(std::string_view data) {
    return append_chunk(m_host, m_slot, data);
  }

  TempDir m_temp;
  UpdateSlot m_slot;
  RecordingHost m_host;
};

TEST_F(UpdateFlow, ChunksAppendAndReportProgress) {
  std::string path = begin("../../x/Setup 2.0.EXE.", 4);
  EXPECT_EQ(path, (folder() / "Setup2.0.EXE").string());
  EXPECT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(chunk("RA=="), 4u);
  EXPECT_EQ(read_file(path), "ABCD");
  ASSERT_EQ(m_host.m_progress.size(), 2u);
  EXPECT_EQ(m_host.m_progress[0].received, 3u);
  EXPECT_EQ(m_host.m_progress[0].total, 4u);
  EXPECT_EQ(m_host.m_progress[0].percent, 75);
  EXPECT_EQ(m_host.m_progress[1].percent, 100);
}

TEST_F(UpdateFlow, EmptyAndShortChunksStillReport) {
  std::string path = begin("setup.deb");
  EXPECT_EQ(chunk(""), 0u);
  EXPECT_EQ(chunk("Q"), 0u);
  EXPECT_EQ(chunk("QQ"), 1u);
  EXPECT_EQ(read_file(path), "A");
  ASSERT_EQ(m_host.m_progress.size(), 3u);
  for (const auto& p : m_host.m_progress) {
    EXPECT_EQ(p.total, 0u);
    EXPECT_EQ(p.percent, -1);
  }
}

TEST_F(UpdateFlow, BadBase64LeavesFileAndCountAlone) {
  std::string path = begin("setup.exe");
  ASSERT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(chunk("QQ-").error(), "bad base64");
  EXPECT_EQ(read_file(path), "ABC");
  EXPECT_EQ(m_slot.m_download->received, 3u);
  EXPECT_EQ(m_host.m_progress.size(), 1u);
}

TEST_F(UpdateFlow, WithoutBeginThereIsNoDownload) {
  EXPECT_EQ(chunk("QUJD").error(), "no download in progress");
  EXPECT_EQ(chunk("QQ-").error(), "bad base64");  // decoding comes first
  EXPECT_EQ(install_download(m_host, m_slot).error(), "no download in progress");
  EXPECT_TRUE(m_host.m_progress.empty());
}

TEST_F(UpdateFlow, SecondBeginEmptiesTheSameFileAndStartsOver) {
  std::string path = begin("setup.exe", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(begin("other/setup.exe"), path);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(m_slot.m_download->received, 0u);
  EXPECT_EQ(m_slot.m_download->total, 0u);
}

TEST_F(UpdateFlow, FailedBeginKeepsTheRecord) {
  std::string path = begin("setup.exe", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(begin_download(m_slot, m_temp.path(), "setup.zip", 1).error(), "unsupported installer kind");
  EXPECT_EQ(begin_download(m_slot, m_temp.path(), "...", 1).error(), "bad installer name");
  ASSERT_TRUE(m_slot.m_download);
  EXPECT_EQ(m_slot.m_download->path, path);
  EXPECT_EQ(m_slot.m_download->received, 3u);
}

TEST_F(UpdateFlow, PathTricksStayInsideTheFolder) {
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
    EXPECT_EQ(fs::path(*path).parent_path(), folder()) << *path;
    EXPECT_TRUE(fs::is_regular_file(*path));
  }
  EXPECT_EQ(begin_download(m_slot, m_temp.path(), std::string(10000, 'a') + ".exe", 1).error(),
            "bad installer name");
}

TEST_F(UpdateFlow, InstallChecksSizesBeforeVerifying) {
  begin("setup.exe");
  EXPECT_EQ(install_download(m_host, m_slot).error(), "incomplete download");  // nothing received

  std::string path = begin("setup.exe", 2);
  ASSERT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(install_download(m_host, m_slot).error(), "size mismatch");
  EXPECT_EQ(chunk("QQ=="), 4u);  // more only makes it worse
  EXPECT_EQ(install_download(m_host, m_slot).error(), "size mismatch");

  begin("setup.exe");
  ASSERT_EQ(chunk("QUJD"), 3u);
  write_file(path, "AB");  // the file changed behind the shell's back
  EXPECT_EQ(install_download(m_host, m_slot).error(), "incomplete download");
  fs::remove(path);
  EXPECT_EQ(install_download(m_host, m_slot).error(), "incomplete download");
  EXPECT_TRUE(m_host.m_verified.empty());
  EXPECT_TRUE(m_host.m_launched.empty());
}

TEST_F(UpdateFlow, RefusedInstallerIsNeverStarted) {
  std::string path = begin("setup.deb", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  m_host.m_verify_answer = std::unexpected(std::string("installer not signed"));
  EXPECT_EQ(install_download(m_host, m_slot).error(), "installer not signed");
  EXPECT_EQ(m_host.m_verified, std::vector<fs::path>{path});
  EXPECT_TRUE(m_host.m_launched.empty());
  EXPECT_EQ(m_host.m_exit_threads, 0);
  ASSERT_TRUE(m_slot.m_download);
  EXPECT_EQ(m_slot.m_download->received, 3u);
}

TEST_F(UpdateFlow, LaunchFailureIsPrefixed) {
  begin("setup.deb");
  ASSERT_EQ(chunk("QUJD"), 3u);
  m_host.m_launch_answer = std::unexpected(std::string("program not found"));
  EXPECT_EQ(install_download(m_host, m_slot).error(), "Failed to start installer: program not found");
  EXPECT_EQ(m_host.m_exit_threads, 0);
  EXPECT_TRUE(m_slot.m_download);
}

TEST_F(UpdateFlow, VerifiedInstallerIsStartedThenTheShellLeaves) {
  std::string path = begin("setup.appimage", 3);
  ASSERT_EQ(chunk("QUJD"), 3u);
  EXPECT_EQ(install_download(m_host, m_slot), path);
  EXPECT_EQ(m_host.m_launched, std::vector<fs::path>{path});
  EXPECT_EQ(m_host.m_exit_threads, 1);
  EXPECT_TRUE(m_slot.m_download);  // the record stays
}

TEST_F(UpdateFlow, ChunkIntoADeletedFileFailsWithTheSystemText) {
  std::string path = begin("setup.exe");
  fs::remove(path);
  EXPECT_EQ(chunk("QUJD").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path));  // never re-created
  EXPECT_EQ(m_slot.m_download->received, 0u);
}

TEST_F(UpdateFlow, InstallerSymlinkIsNeverFollowed) {
  std::string path = begin("setup.exe");
  fs::path target = m_temp.path() / "elsewhere";
  write_file(target, "keep");
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_EQ(chunk("QUJD").error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(begin_download(m_slot, m_temp.path(), "setup.exe", std::nullopt).error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(target), "keep");
}

TEST_F(UpdateFlow, NonUtf8TempPathIsAnsweredWithReplacement) {
  fs::path odd = m_temp.path() / "caf\xe9";
  fs::create_directory(odd);
  auto path = begin_download(m_slot, odd, "setup.exe", std::nullopt);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (m_temp.path() / "caf\xef\xbf\xbd" / "tavro-update" / "setup.exe").string());
  EXPECT_TRUE(fs::exists(odd / "tavro-update" / "setup.exe"));  // the real file is used
}

// The folder sits in a directory that other users can write to.
TEST(UpdateFolder, CreatedPrivateAndOthersRefused) {
  TempDir temp;
  auto folder = prepare_update_folder(temp.path() / "new" / "parents");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  struct stat info {};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  TempDir open;
  ::mkdir((open.path() / "tavro-update").c_str(), 0777);
  ::chmod((open.path() / "tavro-update").c_str(), 0777);
  EXPECT_EQ(prepare_update_folder(open.path()).error(), "update folder is writable by others");

  TempDir linked;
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
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(prepare_update_folder(temp.path()).error(), "update folder belongs to another user");
}

TEST(UpdateFolder, UnwritableParentGivesTheSystemText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempDir temp;
  ::chmod(temp.path().c_str(), 0500);
  EXPECT_EQ(prepare_update_folder(temp.path()).error(), "Permission denied (os error 13)");
}

}  // namespace
