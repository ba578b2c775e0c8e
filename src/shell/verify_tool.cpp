// Runs the signature tools: posix_spawn by absolute path, fixed arguments, a
// minimal environment, and one poll loop that feeds standard input and reads
// standard output together so that neither side can block the other.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <tavro/handle.hpp>

#include "verify_internal.hpp"

namespace tavro::shell::verify {
namespace {

constexpr std::size_t kMaxOutput = 4u << 20;
constexpr auto kToolTimeout = std::chrono::minutes(5);

// While a tool runs, a write to its closed input must fail with EPIPE rather
// than end the shell: SIGPIPE is blocked on this thread and one that arrived
// meanwhile is taken back before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &m_old);
  }
  ~SigpipeBlock() {
    if (!m_was_pending) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      struct timespec zero {};
      while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t m_old{};
  bool m_was_pending = false;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return refuse(kUnavailable);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&m_attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&m_attr, &none);
    posix_spawnattr_setsigdefault(&m_attr, &defaults);
    posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&m_attr); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr;
};

std::vector<char*> pointers_of(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  for (auto& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Feeds `input` into `in` (closed at its end) and collects `out` until the
// tool closes it. False on a time-out or an input error.
bool pump(UniqueFd& in, UniqueFd& out, const InputSource& input, std::string& output,
          std::string& input_error) {
  std::span<const char> pending;
  bool input_done = !input;
  if (input_done) in.reset();
  const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
  while (out) {
    if (in && pending.empty() && !input_done) {
      auto next = input();
      if (!next) {
        input_error = next.error();
        return false;
      }
      pending = *next;
      if (pending.empty()) {
        input_done = true;
        in.reset();
      }
    }
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {in ? in.get() : -1, POLLOUT, 0}};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t n = ::write(in.get(), pending.data(), pending.size());
      if (n > 0) {
        pending = pending.subspan(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The tool stopped reading (it may already have its verdict).
        in.reset();
        input_done = true;
        pending = {};
      }
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      char buffer[8192];
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n > 0) {
        if (output.size() < kMaxOutput) output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        out.reset();
      }
    }
  }
  return true;
}

}  // namespace

std::expected<ScratchDir, std::string> ScratchDir::create() {
  std::string pattern = (std::filesystem::path(g_get_tmp_dir()) / "tavro-verify-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return refuse(kUnavailable);
  return ScratchDir(std::filesystem::path(pattern));
}

ScratchDir::~ScratchDir() {
  if (m_path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::expected<ToolResult, std::string> run_tool(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& home, const InputSource& input,
                                                int file_fd) {
  if (program.empty() || program.front() != '/' || ::access(program.c_str(), X_OK) != 0)
    return refuse(kUnavailable);
  auto in = make_pipe();
  auto out = make_pipe();
  if (!in || !out) return refuse(kUnavailable);
  ::fcntl(in->write.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(out->read.get(), F_SETFL, O_NONBLOCK);
  // A copy above every descriptor that the actions below write, so that none
  // of them overwrites it before it becomes descriptor 3.
  UniqueFd file;
  if (file_fd >= 0) {
    file = UniqueFd(::fcntl(file_fd, F_DUPFD_CLOEXEC, 4));
    if (!file) return refuse(kUnavailable);
  }

  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), 0);
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), 1);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (file) posix_spawn_file_actions_adddup2(actions.get(), file.get(), 3);
  SpawnAttributes attributes;

  std::vector<std::string> argv_items{program};
  argv_items.insert(argv_items.end(), args.begin(), args.end());
  std::vector<std::string> env_items{"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + home.string(),
                                     "TMPDIR=" + home.string()};
  auto argv = pointers_of(argv_items);
  auto envp = pointers_of(env_items);

  SigpipeBlock no_sigpipe;
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data()) != 0)
    return refuse(kUnavailable);
  in->read.reset();
  out->write.reset();

  ToolResult result;
  std::string input_error;
  bool finished = pump(in->write, out->read, input, result.output, input_error);
  in->write.reset();
  out->read.reset();
  if (!finished) ::kill(pid, SIGKILL);
  result.exit_status = wait_for(pid);
  if (!input_error.empty()) return std::unexpected(input_error);
  if (!finished) result.exit_status = -1;
  return result;
}

}  // namespace tavro::shell::verify
