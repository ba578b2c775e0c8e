// Child processes started with fork + execve, never through a shell.
//
// Everything the child needs (argv, envp, resolved path, stream descriptors)
// is prepared before fork, so the child only calls async-signal-safe functions
// (dup2, sigaction, sigprocmask, execve or fexecve, write, _exit). A close-on-exec pipe
// carries the child's errno back when execve fails; end of file on it means
// the program is running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tavro/expected.hpp>
#include <tavro/handle.hpp>
#include <tavro/shell/process.hpp>

extern char** environ;

namespace tavro::shell {
namespace {

enum class Detach { No, Yes };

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
    auto found = spec.environment->find("PATH");
    if (found != spec.environment->end()) return found->second;
  } else if (const char* path = std::getenv("PATH")) {
    return path;
  }
  // Unset PATH: the C library's default search path, as execvp uses it.
  std::array<char, 256> buffer{};
  size_t length = ::confstr(_CS_PATH, buffer.data(), buffer.size());
  if (length == 0 || length > buffer.size()) return "/bin:/usr/bin";
  return std::string(buffer.data());
}

// A name with a slash is used as given; any other is looked up in each PATH
// entry in turn (an empty entry is the working directory).
std::expected<std::string, std::string> resolve_program(const ProcessSpec& spec) {
  const std::string& name = spec.program;
  if (name.empty()) return std::unexpected("program not found");
  if (name.find('/') != std::string::npos) return name;
  std::string search = search_path_of(spec);
  size_t start = 0;
  while (true) {
    size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::unexpected("program not found");
}

std::vector<std::string> environment_of(const ProcessSpec& spec) {
  std::vector<std::string> entries;
  if (spec.environment) {
    for (const auto& [key, value] : *spec.environment) entries.push_back(key + "=" + value);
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
  UniqueFd parent_end;  // our side of a pipe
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
  }
  return ends;
}

struct Launch {
  const char* path;
  int program_fd;  // -1: execve `path`
  char* const* argv;
  char* const* envp;
  std::array<int, 3> streams;  // child-side descriptors for 0, 1, 2; -1 inherit
  int error_pipe;
};

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const Launch& launch) {
  // Descriptors already sitting on 0..2 would be overwritten by an earlier
  // dup2; move every source above 2 first.
  std::array<int, 3> sources = launch.streams;
  for (int& fd : sources) {
    if (fd >= 0 && fd <= 2) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (moved < 0) goto fail;
      fd = moved;
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) goto fail;
  }
  // Only the three standard streams are handed on; every other descriptor of
  // the shell (made by whichever library) closes at exec. Older kernels
  // without this leave it to each descriptor's own close-on-exec flag.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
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
fail:
  int code = errno;
  ssize_t ignored = ::write(launch.error_pipe, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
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

struct Started {
  pid_t pid = -1;  // -1 for a detached child
  UniqueFd stdin_end, stdout_end, stderr_end;
};

std::expected<Started, std::string> start(const ProcessSpec& spec, Detach detach) {
  // Above the standard streams, so that the child's dup2 onto them leaves it be.
  UniqueFd program;
  if (spec.program_fd >= 0) {
    program = UniqueFd(::fcntl(spec.program_fd, F_DUPFD_CLOEXEC, 3));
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
                {in->child_end.get(), out->child_end.get(), err->child_end.get()},
                error_pipe->second.get()};

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os_error_text(errno));
  if (pid == 0) {
    if (detach == Detach::Yes) {
      // The intermediate child ends at once; the grandchild is adopted by init,
      // which reaps it.
      // _Fork: no fork handlers, safe in the child of a threaded process.
      pid_t grandchild = ::_Fork();
      if (grandchild < 0) {
        int code = errno;
        ssize_t ignored = ::write(launch.error_pipe, &code, sizeof code);
        (void)ignored;
        ::_exit(127);
      }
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

// Reads both piped streams to their end at once, so neither can fill up and
// stall the child.
void drain(UniqueFd& out, UniqueFd& err, ProcessResult& result) {
  std::array<char, 4096> buffer{};
  while (out || err) {
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      UniqueFd& fd = i == 0 ? out : err;
      std::string& sink = i == 0 ? result.stdout_bytes : result.stderr_bytes;
      ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got > 0) {
        sink.append(buffer.data(), static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

}  // namespace

std::expected<ProcessResult, std::string> run_and_wait(const ProcessSpec& spec) {
  auto started = start(spec, Detach::No);
  if (!started) return std::unexpected(started.error());
  // Nothing is written to a piped stdin: the child reads end of file.
  started->stdin_end.reset();
  ProcessResult result;
  drain(started->stdout_end, started->stderr_end, result);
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
