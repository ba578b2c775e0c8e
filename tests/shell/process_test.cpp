/*
 * Starts real programs through run_and_wait and spawn_detached and checks what comes back:
 * captured bytes, exit status or error text. Most scripts go through sh(), which pipes both
 * outputs; tests that care about the argument list, the PATH search or stdin build their own
 * ProcessSpec. Files that a child needs or writes live in a TempDir, removed when the test ends.
 * The waitpid checks ask about every child of this test process, so they hold only if no other
 * test leaves one running or unreaped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tavro/shell/process.hpp>
#include <thread>

namespace fs = std::filesystem;
using tavro::shell::ProcessSpec;
using tavro::shell::run_and_wait;
using tavro::shell::spawn_detached;
using tavro::shell::Stream;

namespace {

// Standard input keeps the default of ProcessSpec; a test that wants other output modes changes
// the returned spec before running it.
ProcessSpec sh(std::string script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  spec.stdout_mode = Stream::Pipe;
  spec.stderr_mode = Stream::Pipe;
  return spec;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a
    // writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "tavro-process-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(m_path); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  // The stream is a temporary that closes at the end of this statement. The text is therefore on
  // file before the mode changes, and no writer is left open, which would make Linux refuse to
  // execute the file.
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls 200 times at 25 ms, so it gives up after about five seconds. An empty file does not count,
// because a shell redirection creates the file before the command writes to it.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(path) && !read_file(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto result = run_and_wait(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "out");
  EXPECT_EQ(result->stderr_bytes, "err");
  EXPECT_EQ(result->exit_status, 3);
}

TEST(Process, EndedBySignalIsMinusOne) {
  // $$ is the shell's own process id, so the shell ends itself by a signal and has no exit code to
  // report.
  auto result = run_and_wait(sh("kill -TERM $$"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_status, -1);
}

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  ProcessSpec spec;
  spec.program = "printf";
  // printf repeats its format until the arguments run out, so each argument comes back followed by
  // a bar, and the empty last one shows as the second bar of the final pair. A shell would have
  // run the touch, split at the semicolon and expanded the star.
  spec.args = {"%s|", "$(touch /tmp/tavro-never)", "; echo hi", "a b", "*", ""};
  spec.stdout_mode = Stream::Pipe;
  auto result = run_and_wait(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "$(touch /tmp/tavro-never)|; echo hi|a b|*||");
  EXPECT_FALSE(fs::exists("/tmp/tavro-never"));
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  // Both amounts are far above the usual pipe capacity. A parent that read stdout to its end
  // before touching stderr would wait forever, since the child would block on stderr with stdout
  // still open. The expected 1000002 bytes are the zeros plus "x" and a newline.
  auto result = run_and_wait(sh("head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; echo x"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes.size(), 1000002u);
  EXPECT_EQ(result->stderr_bytes.size(), 700000u);
}

TEST(Process, StdinModesGiveEndOfFile) {
  // cat ends only at end of file, so this would hang if the parent kept the writing end of the
  // stdin pipe open.
  for (Stream mode : {Stream::Null, Stream::Pipe}) {
    ProcessSpec spec;
    spec.program = "cat";
    spec.stdin_mode = mode;
    spec.stdout_mode = Stream::Pipe;
    auto result = run_and_wait(spec);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_EQ(result->stdout_bytes, "");
  }
}

TEST(Process, NullStreamsDiscardOutput) {
  ProcessSpec spec = sh("echo gone; echo gone >&2; exit 0");
  spec.stdout_mode = Stream::Null;
  spec.stderr_mode = Stream::Null;
  auto result = run_and_wait(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "");
  EXPECT_EQ(result->exit_status, 0);
}

TEST(Process, GivenEnvironmentReplacesTheWholeEnvironmentAndItsPathIsSearched) {
  TempDir dir;
  // The script names env by its full path because its PATH will hold nothing but the temporary
  // folder.
  write_file(dir.path() / "only-here", "#!/bin/sh\n/usr/bin/env\n", fs::perms::owner_all);
  ProcessSpec spec;
  spec.program = "only-here";
  // The program exists only in this folder, so finding it proves that the search uses the PATH
  // given here and not the one of the test process.
  spec.environment = std::map<std::string, std::string>{{"PATH", dir.path().string()}, {"A", "b c"}};
  spec.stdout_mode = Stream::Pipe;
  auto result = run_and_wait(spec);
  ASSERT_TRUE(result) << result.error();
  // sh may add PWD and the like; ours must be there and the shell's must not.
  EXPECT_NE(result->stdout_bytes.find("A=b c\n"), std::string::npos);
  EXPECT_EQ(result->stdout_bytes.find("HOME="), std::string::npos);
}

TEST(Process, StartFailuresGiveTheirTexts) {
  TempDir dir;
  write_file(dir.path() / "not-executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  // The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
  // would be read as part of it.
  write_file(dir.path() / "bad-format",
             "\x7f"
             "ELF garbage",
             fs::perms::owner_all);
  struct Case {
    std::string program;
    std::string error;
  };
  // A bare name that the PATH search cannot find, and the empty name, give the fixed text. A path
  // with a slash skips the search, so the system's own error comes through, including error 13 for
  // a directory.
  const Case cases[] = {
      {"tavro-no-such-program", "program not found"},
      {"", "program not found"},
      {"/nonexistent/program", "No such file or directory (os error 2)"},
      {(dir.path() / "not-executable").string(), "Permission denied (os error 13)"},
      {(dir.path() / "bad-format").string(), "Exec format error (os error 8)"},
      {dir.path().string(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // Both ways of starting must report the same text, so a detached start has to pass the failure
    // back as well.
    ProcessSpec spec;
    spec.program = c.program;
    auto waited = run_and_wait(spec);
    ASSERT_FALSE(waited) << c.program;
    EXPECT_EQ(waited.error(), c.error) << c.program;
    auto detached = spawn_detached(spec);
    ASSERT_FALSE(detached) << c.program;
    EXPECT_EQ(detached.error(), c.error) << c.program;
  }
  // A name on PATH that is there but not executable is skipped, not run.
  ProcessSpec spec;
  spec.program = "not-executable";
  spec.environment = std::map<std::string, std::string>{{"PATH", dir.path().string()}};
  EXPECT_EQ(run_and_wait(spec).error(), "program not found");
  // No child is left behind by failed starts.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Process, DetachedChildRunsWithOurEnvironmentAndDirectoryAndIsNotOurs) {
  TempDir dir;
  fs::path out = dir.path() / "out";
  ::setenv("TAVRO_PROCESS_TEST", "inherited", 1);
  ProcessSpec spec;
  spec.program = "sh";
  // The first argument after the script becomes $0, which hands over the output path without
  // quoting it into the script. The sleep keeps the program alive while the checks below look for
  // a child.
  spec.args = {"-c", "sleep 0.2; echo \"$TAVRO_PROCESS_TEST $(pwd)\" > \"$0\"", out.string()};
  auto started = spawn_detached(spec);
  ASSERT_TRUE(started) << started.error();
  // The child was handed to init at once: this process has no child to reap.
  errno = 0;
  // With WNOHANG a child still running would give 0; -1 with ECHILD means there is none at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_file(out), "inherited " + fs::current_path().string() + "\n");
}

TEST(Process, OsErrorText) {
  EXPECT_EQ(tavro::shell::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(tavro::shell::os_error_text(13), "Permission denied (os error 13)");
}

TEST(Process, OnlyTheStandardStreamsAreHandedOn) {
  // Descriptors 0 to 2 are normally taken, so the new one is 3 or higher and cannot be mistaken
  // for a standard stream.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  auto result = run_and_wait(
      sh("if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo open; else echo closed; fi"));
  ::close(leaked);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "closed\n");
}
