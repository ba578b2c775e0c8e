/*
 * Exercises a reader that returns a file's bytes only if the path leads to a regular file and the
 * content fits a given bound. Most tests run in a fresh temporary directory holding real files,
 * links, a FIFO and a socket. Three errors are told apart: too large, not regular and unreadable.
 */
#include "src/webview/core/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavro::webview::core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    if (socket_fd >= 0) close(socket_fd);
    fs::remove_all(dir);
  }
  // The stream is a temporary, closed at the end of its statement, so the content is written out
  // before the path is returned.
  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
  fs::path dir;
  int socket_fd = -1;
};

TEST_F(RegularFile, ReadsTheWholeFileUpToTheBound) {
  // The length is given because of the zero byte: without it the string would stop after "PNG". It
  // is 3 + 1 + 1 + 1 + 5 = 11 bytes.
  const std::string content("PNG\0\x01\xff rest", 11);
  const auto path = write("image", content);
  EXPECT_EQ(read_regular_file(path, 1 << 20), Bytes(content.begin(), content.end()));
  // The bound is inclusive: 11 bytes fit a bound of 11 and are refused at 10, not cut short.
  EXPECT_EQ(read_regular_file(path, content.size()), Bytes(content.begin(), content.end()));
  EXPECT_EQ(read_regular_file(path, content.size() - 1), std::unexpected(FileError::TooLarge));
  EXPECT_EQ(read_regular_file(write("empty", ""), 16), Bytes{});
}

// A reader that opened these as files would wait for ever (a FIFO without a
// writer, a terminal) or read without end (a device); each is refused at once.
TEST_F(RegularFile, RefusesWhatIsNoRegularFile) {
  const auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A link is judged by what it leads to, so one to a FIFO is refused as well.
  fs::create_symlink(fifo, dir / "link-to-fifo");
  const auto socket_path = dir / "socket";
  // Kept in the fixture so that TearDown closes it even when an ASSERT below leaves the test
  // early. The bind creates the socket's entry in the directory.
  socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(dir / "folder");
  for (const fs::path& path : {fifo, dir / "link-to-fifo", socket_path, dir / "folder", fs::path("/dev/null"),
                               fs::path("/dev/zero"), fs::path("/dev/ptmx")})
    EXPECT_EQ(read_regular_file(path, 1 << 20), std::unexpected(FileError::NotRegular)) << path;
}

TEST_F(RegularFile, FollowsALinkToARegularFile) {
  const auto target = write("target", "abc");
  fs::create_symlink(target, dir / "link");
  EXPECT_EQ(read_regular_file(dir / "link", 16), (Bytes{'a', 'b', 'c'}));
}

TEST_F(RegularFile, MissingIsUnreadable) {
  EXPECT_EQ(read_regular_file(dir / "missing", 16), std::unexpected(FileError::Unreadable));
  EXPECT_EQ(read_regular_file("", 16), std::unexpected(FileError::Unreadable));
}

// Files in /proc say they are empty and are not: the size is no bound.
TEST(RegularFileOfNoSize, IsReadToItsEndAndStillBounded) {
  auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_EQ(std::string(status->begin(), status->begin() + 5), "Name:");
  // As the reported size is zero, the bound can only be enforced by counting bytes while reading.
  EXPECT_EQ(read_regular_file("/proc/self/status", 16), std::unexpected(FileError::TooLarge));
}

}  // namespace
}  // namespace tavro::webview::core
