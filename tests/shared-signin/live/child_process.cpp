/*
 * Starts a program with its standard output tied to a pipe and gathers that output until the
 * program ends. The constructor keeps the pipe's read end; wait() drains it, reaps the child and
 * stores the exit code for later calls. The destructor kills and reaps a child that was not waited
 * for.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace tavro::shared_signin::testing_live {

namespace {

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The array only borrows its strings, so overrides and environ must stay unchanged until the spawn
// is done.
std::vector<char*> child_environment(const std::vector<std::string>& overrides) {
  std::vector<char*> entries;
  for (char** entry = environ; *entry; ++entry) {
    const bool replaced = std::ranges::any_of(
        overrides, [&](const std::string& given) { return variable_name(given) == variable_name(*entry); });
    if (!replaced) entries.push_back(*entry);
  }
  for (const auto& given : overrides) entries.push_back(const_cast<char*>(given.c_str()));
  entries.push_back(nullptr);
  return entries;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildStderr stderr_mode,
                           const std::vector<std::string>& environment) {
  int fds[2];
  // O_CLOEXEC closes both original descriptors in the child at exec; the copy made by dup2 stays
  // open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (stderr_mode == ChildStderr::Discard) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env = child_environment(environment);
  // Returns an error number instead of setting errno, and does not search PATH.
  const int failed = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (failed) {
    ::close(fds[0]);
    throw std::runtime_error("posix_spawn: " + argv[0]);
  }
  m_stdout = fds[0];
}

ChildProcess::~ChildProcess() {
  if (!m_waited && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    wait();
  }
  if (m_stdout >= 0) ::close(m_stdout);
}

int ChildProcess::wait() {
  if (m_waited) return m_code;
  char buffer[4096];
  // Read to the end before waitpid: a child blocked on a full pipe would never exit. End of file
  // needs the parent's write end closed, as the constructor does.
  for (;;) {
    const ssize_t got = ::read(m_stdout, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    m_output.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_waited = true;
  m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m_code;
}

}  // namespace tavro::shared_signin::testing_live
