// Child processes started with fork + execve, never through a shell. This is
// the one place that starts, feeds, reads, times and reaps children, and so
// the one that deals with SIGPIPE, EINTR and zombies.
//
// Everything the child needs (argv, envp, resolved path, stream descriptors)
// is prepared before fork, so the child only calls async-signal-safe functions
// (fcntl, dup2, close_range, sigaction, sigprocmask, execve or fexecve, write,
// _exit). A close-on-exec pipe carries the child's errno back when execve
// fails; end of file on it means the program is running.
#include "tavro/shell/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <tavro/handle.hpp>

extern char** environ;

namespace tavro::shell {
namespace {

enum class Detach { No, Yes };

// The child's descriptors 0, 1 and 2, and 3 for a handed-on file.
constexpr int kHandedFile = 3;
constexpr std::size_t kReadChunk = 8192;

// A null-terminated char* array over owned strings, for execve.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> items) : m_items(std::move(items)) {
    m_pointers.reserve(m_items.size() + 1);
    for (auto& item : m_items) m_pointers.push_back(item.data());
    m_pointers.push_back(nullptr);
  }
  char* const* get() const { return m_pointers.data(); }

 private:
  std::vector<std::string> m_items;
  std::vector<char*> m_pointers;
};

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_path_of(const ProcessSpec& spec) {
  if (spec.environment) {
    if (auto path = spec.environment->find("PATH")) return *path;
  } else if (const char* path = std::getenv("PATH")) {
    return path;
  }
  // Unset PATH: the C library's default search path, as execvp uses it.
  std::array<char, 256> buffer{};
  size_t length = ::confstr(_CS_PATH, buffer.data(), buffer.size());
  if (length == 0 || length > buffer.size()) return "/bin:/usr/bin";
  return std::string(buffer.data());
}

// The path as the working directory gives it now, which is what execve
// would have made of a relative one.
std::expected<std::string, std::string> absolute_path(const std::string& path) {
  if (path.front() == '/') return path;
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return absolute.string();
}

// A name with a slash is used as given; any other is looked up in each PATH
// entry in turn (an empty entry is the working directory).
std::expected<std::string, std::string> resolve_program(const ProcessSpec& spec) {
  const std::string& name = spec.program;
  if (name.empty()) return std::unexpected("program not found");
  if (name.find('/') != std::string::npos) return absolute_path(name);
  std::string search = search_path_of(spec);
  size_t start = 0;
  while (true) {
    size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable_file(candidate)) return absolute_path(candidate);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::unexpected("program not found");
}

std::vector<std::string> environment_of(const ProcessSpec& spec) {
  std::vector<std::string> entries;
  if (spec.environment) {
    for (const auto& [key, value] : spec.environment->variables()) entries.push_back(key + "=" + value);
  } else {
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  }
  return entries;
}

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The descriptors one standard stream of the child is connected to.
struct StreamEnds {
  UniqueFd child_end;   // -1: inherit the shell's
  UniqueFd parent_end;  // our side of a pipe, non-blocking
};

std::expected<StreamEnds, std::string> prepare_stream(Stream mode, int target, Detach detach) {
  StreamEnds ends;
  // A detached child has no reader on our side: its piped streams go to the null device.
  if (mode == Stream::Null || (mode == Stream::Pipe && detach == Detach::Yes)) {
    int fd = ::open("/dev/null", (target == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    ends.child_end = UniqueFd(fd);
  } else if (mode == Stream::Pipe) {
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    if (target == STDIN_FILENO) {
      ends.child_end = std::move(pipe->first);
      ends.parent_end = std::move(pipe->second);
    } else {
      ends.child_end = std::move(pipe->second);
      ends.parent_end = std::move(pipe->first);
    }
    ::fcntl(ends.parent_end.get(), F_SETFL, O_NONBLOCK);
  }
  return ends;
}

struct Launch {
  const char* path;
  int program_fd;  // -1: execve `path`
  char* const* argv;
  char* const* envp;
  std::array<int, 4> sources;  // child-side descriptors for 0, 1, 2 and 3; -1 none
  int error_pipe;
};

[[noreturn]] void report_and_exit(int error_pipe) {
  int code = errno;
  ssize_t ignored = ::write(error_pipe, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const Launch& launch) {
  // A source already sitting on 0..3 could be overwritten by an earlier
  // dup2: every such source moves above them first.
  std::array<int, 4> sources = launch.sources;
  for (int& fd : sources) {
    if (fd >= 0 && fd <= kHandedFile) {
      fd = ::fcntl(fd, F_DUPFD_CLOEXEC, kHandedFile + 1);
      if (fd < 0) report_and_exit(launch.error_pipe);
    }
  }
  for (int target = 0; target <= kHandedFile; ++target) {
    if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) report_and_exit(launch.error_pipe);
  }
  // Only the standard streams (and a handed-on file) are handed on; every
  // other descriptor of the shell (made by whichever library) closes at exec.
  // Older kernels without this leave it to each descriptor's own
  // close-on-exec flag.
  ::close_range(sources[kHandedFile] >= 0 ? kHandedFile + 1 : kHandedFile, ~0U, CLOSE_RANGE_CLOEXEC);
  {
    // The shell's signal mask and ignored SIGPIPE are not the child's business.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  if (launch.program_fd >= 0) {
    ::fexecve(launch.program_fd, launch.argv, launch.envp);
  } else {
    ::execve(launch.path, launch.argv, launch.envp);
  }
  report_and_exit(launch.error_pipe);
}

// Reads the child's errno from the error pipe: 0 when execve succeeded.
int read_exec_error(int fd) {
  int code = 0;
  ssize_t got;
  do {
    got = ::read(fd, &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof code) ? code : 0;
}

pid_t wait_for(pid_t pid, int* status) {
  pid_t result;
  do {
    result = ::waitpid(pid, status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

// While the shell writes to a child's input, a write after the child has
// closed it must fail with EPIPE rather than end the shell: SIGPIPE is
// blocked on this thread and one that arrived meanwhile is taken back before
// the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t pipe_only = pipe_set();
    pthread_sigmask(SIG_BLOCK, &pipe_only, &m_old);
  }
  ~SigpipeBlock() {
    if (!m_was_pending) {
      sigset_t pipe_only = pipe_set();
      struct timespec zero {};
      while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  static sigset_t pipe_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
  }
  sigset_t m_old{};
  bool m_was_pending = false;
};

struct Started {
  pid_t pid = -1;  // -1 for a detached child
  UniqueFd stdin_end, stdout_end, stderr_end;
};

std::expected<Started, std::string> start(const ProcessSpec& spec, Detach detach) {
  // Above the descriptors the child's dup2 writes, so that they leave it be.
  UniqueFd program;
  if (spec.program_fd >= 0) {
    program = UniqueFd(::fcntl(spec.program_fd, F_DUPFD_CLOEXEC, kHandedFile + 1));
    if (!program) return std::unexpected(os_error_text(errno));
  }
  auto path = program ? std::expected<std::string, std::string>(spec.program) : resolve_program(spec);
  if (!path) return std::unexpected(path.error());

  std::vector<std::string> argv_items{spec.program};
  argv_items.insert(argv_items.end(), spec.args.begin(), spec.args.end());
  CStringArray argv(std::move(argv_items));
  CStringArray envp(environment_of(spec));

  auto in = prepare_stream(spec.stdin_mode, STDIN_FILENO, detach);
  if (!in) return std::unexpected(in.error());
  auto out = prepare_stream(spec.stdout_mode, STDOUT_FILENO, detach);
  if (!out) return std::unexpected(out.error());
  auto err = prepare_stream(spec.stderr_mode, STDERR_FILENO, detach);
  if (!err) return std::unexpected(err.error());
  auto error_pipe = make_pipe();
  if (!error_pipe) return std::unexpected(error_pipe.error());

  Launch launch{path->c_str(),
                program ? program.get() : -1,
                argv.get(),
                envp.get(),
                {in->child_end.get(), out->child_end.get(), err->child_end.get(), spec.file_fd},
                error_pipe->second.get()};

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os_error_text(errno));
  if (pid == 0) {
    if (detach == Detach::Yes) {
      // The intermediate child ends at once; the grandchild is adopted by init,
      // which reaps it.
      // _Fork: no fork handlers, safe in the child of a threaded process.
      pid_t grandchild = ::_Fork();
      if (grandchild < 0) report_and_exit(launch.error_pipe);
      if (grandchild > 0) ::_exit(0);
    }
    exec_child(launch);
  }

  error_pipe->second.reset();
  int exec_error = read_exec_error(error_pipe->first.get());
  Started started;
  if (detach == Detach::Yes) {
    int status = 0;
    wait_for(pid, &status);
  } else {
    started.pid = pid;
  }
  if (exec_error != 0) {
    if (detach == Detach::No) {
      int status = 0;
      wait_for(pid, &status);
    }
    return std::unexpected(os_error_text(exec_error));
  }
  started.stdin_end = std::move(in->parent_end);
  started.stdout_end = std::move(out->parent_end);
  started.stderr_end = std::move(err->parent_end);
  return started;
}

enum class Exchange { Done, Stopped };

// Feeds the input and reads both piped outputs at once, so that no pipe can
// fill up and stall the child or the shell, until every pipe has closed.
// Stopped when the time limit passed, the input failed (the result says which)
// or the pipes could not be watched.
Exchange exchange(Started& child, const ProcessSpec& spec, ProcessResult& result) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (spec.time_limit) deadline = std::chrono::steady_clock::now() + *spec.time_limit;
  std::span<const char> pending;
  if (!spec.input) child.stdin_end.reset();
  std::array<char, kReadChunk> buffer{};
  auto read_into = [&](UniqueFd& fd, std::string& sink) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      std::size_t room = spec.output_limit - std::min(spec.output_limit, sink.size());
      sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      fd.reset();
    }
  };
  while (child.stdin_end || child.stdout_end || child.stderr_end) {
    if (child.stdin_end && pending.empty()) {
      auto next = spec.input();
      if (!next) {
        result.input_error = next.error();
        return Exchange::Stopped;
      }
      pending = *next;
      if (pending.empty()) {
        child.stdin_end.reset();
        continue;
      }
    }
    int timeout = -1;
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        return Exchange::Stopped;
      }
      timeout = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    std::array<pollfd, 3> fds{pollfd{child.stdin_end ? child.stdin_end.get() : -1, POLLOUT, 0},
                              pollfd{child.stdout_end ? child.stdout_end.get() : -1, POLLIN, 0},
                              pollfd{child.stderr_end ? child.stderr_end.get() : -1, POLLIN, 0}};
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return Exchange::Stopped;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      ssize_t sent = ::write(child.stdin_end.get(), pending.data(), pending.size());
      if (sent > 0) {
        pending = pending.subspan(static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        // The child stopped reading (it may already have what it needs).
        child.stdin_end.reset();
        pending = {};
      }
    }
    if (fds[1].revents != 0) read_into(child.stdout_end, result.stdout_bytes);
    if (fds[2].revents != 0) read_into(child.stderr_end, result.stderr_bytes);
  }
  return Exchange::Done;
}

}  // namespace

std::optional<std::string> Environment::find(std::string_view name) const {
  for (const auto& [key, value] : m_variables)
    if (key == name) return value;
  return std::nullopt;
}

std::expected<ProcessResult, std::string> run_and_wait(const ProcessSpec& spec) {
  auto started = start(spec, Detach::No);
  if (!started) return std::unexpected(started.error());
  ProcessResult result;
  Exchange ended;
  if (spec.input && started->stdin_end) {
    SigpipeBlock no_sigpipe;
    ended = exchange(*started, spec, result);
  } else {
    ended = exchange(*started, spec, result);
  }
  started->stdin_end.reset();
  started->stdout_end.reset();
  started->stderr_end.reset();
  if (ended == Exchange::Stopped) ::kill(started->pid, SIGKILL);
  int status = 0;
  if (wait_for(started->pid, &status) < 0) return std::unexpected(os_error_text(errno));
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::expected<void, std::string> spawn_detached(const ProcessSpec& spec) {
  auto started = start(spec, Detach::Yes);
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace tavro::shell
