// Starting installers: fake `cmd` and `xdg-open` on PATH record what they
// were given; the AppImage fixture is run for real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "src/shell/update/pieces.hpp"
#include "update_test_support.hpp"

namespace fs = std::filesystem;
using tavro::shell::InstallerFile;
using tavro::shell::launch_installer;
using tavro::test::eventually;
using tavro::test::lines_of;
using tavro::test::read_file;
using tavro::test::TempDir;
using tavro::test::write_file;

namespace {

// A program that writes its arguments (one a line) and where its standard
// output and error lead, then waits for the gate file before it ends.
constexpr const char* kRecorder = R"(#!/bin/sh
out="$TAVRO_RECORD"
o1=$(/usr/bin/readlink /proc/$$/fd/1); o2=$(/usr/bin/readlink /proc/$$/fd/2)
{ echo "$o1"; echo "$o2"; for a in "$@"; do printf '%s\n' "[$a]"; done; } >"$out.tmp"
/bin/mv "$out.tmp" "$out"
echo noise; echo noise >&2
# The test folder going away ends the wait too: a recorder never outlives its test.
while [ ! -e "$TAVRO_GATE" ] && [ -d "${TAVRO_GATE%/*}" ]; do /bin/sleep 0.05; done
echo done >>"$out"
)";

class InstallerLaunch : public testing::Test {
 protected:
  void SetUp() override {
    m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directory(bin());
    for (const char* name : {"cmd", "xdg-open"}) {
      write_file(bin() / name, kRecorder);
      fs::permissions(bin() / name, fs::perms::owner_all);
    }
    ::setenv("PATH", bin().c_str(), 1);
    ::setenv("TAVRO_RECORD", record().c_str(), 1);
    ::setenv("TAVRO_GATE", gate().c_str(), 1);
  }
  void TearDown() override {
    write_file(gate(), "");  // lets any recorder end
    ::setenv("PATH", m_old_path.c_str(), 1);
    ::unsetenv("TAVRO_RECORD");
    ::unsetenv("TAVRO_GATE");
  }
  fs::path bin() const { return m_temp.path() / "bin"; }
  fs::path record() const { return m_temp.path() / "record"; }
  fs::path gate() const { return m_temp.path() / "gate"; }
  // A file of that name, opened read-only as install opens it.
  InstallerFile installer(const std::string& name) {
    fs::path path = m_temp.path() / name;
    if (!fs::exists(path)) write_file(path, "x");
    m_open.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return {.fd = m_open.back().get(), .path = path};
  }

  TempDir m_temp;
  std::vector<tavro::UniqueFd> m_open;
  std::string m_old_path;
};

TEST_F(InstallerLaunch, WindowsInstallersGoThroughCmdStart) {
  for (const char* name : {"setup.exe", "Setup.MSI"}) {
    fs::remove(record());
    InstallerFile file = installer(name);
    const fs::path& path = file.path;
    ASSERT_TRUE(launch_installer(file).has_value());
    ASSERT_TRUE(eventually([&] { return fs::exists(record()); }));
    std::vector<std::string> expected = {"/dev/null", "/dev/null", "[/C]",
                                         "[start]",   "[]",        "[" + path.string() + "]",
                                         "[/S]",      "[/UPDATE]", "[/R]"};
    EXPECT_EQ(lines_of(record()), expected) << name;
  }
}

TEST_F(InstallerLaunch, DebGoesThroughXdgOpenAndIsNotWaitedFor) {
  InstallerFile file = installer("setup.deb");
  const fs::path& path = file.path;
  ASSERT_TRUE(launch_installer(file).has_value());
  // launch_installer has returned while the child still waits for the gate.
  ASSERT_TRUE(eventually([&] { return fs::exists(record()); }));
  EXPECT_EQ(lines_of(record()),
            (std::vector<std::string>{"/dev/null", "/dev/null", "[" + path.string() + "]"}));
  write_file(gate(), "");
  EXPECT_TRUE(eventually([&] { return read_file(record()).ends_with("done\n"); }));
}

TEST_F(InstallerLaunch, MissingProgramIsProgramNotFound) {
  fs::remove(bin() / "xdg-open");
  fs::remove(bin() / "cmd");
  EXPECT_EQ(launch_installer(installer("setup.deb")).error(), "program not found");
  EXPECT_EQ(launch_installer(installer("setup.exe")).error(), "program not found");
}

// An AppImage runs from the descriptor that was checked: a file put under
// its name afterwards does not take its place.
TEST_F(InstallerLaunch, AppImageRunsFromItsDescriptorNotItsName) {
  fs::path path = m_temp.path() / "Tool.AppImage";
  fs::copy_file(tavro::test::fixture("good-setup.appimage"), path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
  InstallerFile checked = installer("Tool.AppImage");
  fs::path ran = m_temp.path() / "ran";
  write_file(m_temp.path() / "swap", "#!/bin/sh\necho script >>\"$TAVRO_FIXTURE_RAN\"\n");
  fs::permissions(m_temp.path() / "swap", fs::perms::owner_all);
  fs::rename(m_temp.path() / "swap", path);
  ::setenv("TAVRO_FIXTURE_RAN", ran.c_str(), 1);
  auto launched = launch_installer(checked);
  ::unsetenv("TAVRO_FIXTURE_RAN");
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_TRUE(eventually([&] { return read_file(ran).find("done") != std::string::npos; }));
  EXPECT_EQ(read_file(ran).find("script"), std::string::npos);
}

}  // namespace
