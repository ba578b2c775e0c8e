/*
 * Starts a program with posix_spawnp in a process group of its own, sends its output to files in a
 * temporary folder and ends the whole group when the owner lets go. wait_exit() is the one place
 * that reaps the process and records its status; running(), stop(), the destructor and
 * run_capture() all go through it, so a process id is never signalled after it was reaped. Output
 * is read back from the files, so a caller may look at it while the child runs or after it ended.
 * The process tree and memory helpers stand apart from this and work from snapshots of /proc.
 */
#include "tavro/e2e/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavro::e2e {
namespace {

// A file that cannot be opened gives an empty string, not an error. The /proc readers below rely
// on this when a process vanishes between listing and reading. Reading to the end of the stream
// also suits /proc files, which report a size of 0.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the test's own environment without the names in env_set and env_unset, then appends
// env_set, so no name from env_set appears twice. With HOME=/root inherited and HOME=/tmp/x in
// env_set, the child sees only HOME=/tmp/x. A name in both lists ends up set.
std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    auto name = std::string(entry.substr(0, entry.find('=')));
    if (options.env_set.contains(name)) continue;
    if (std::find(options.env_unset.begin(), options.env_unset.end(), name) != options.env_unset.end())
      continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env_set) out.push_back(name + "=" + value);
  return out;
}

// The result points into the given strings, so they must outlive it and stay unchanged until the
// spawn call has returned. The closing null pointer is the end mark that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A child killed by SIGKILL (9) gives 137, as in a shell, and so cannot be told from one that
// exits with code 137 itself.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

pid_t parent_of(pid_t pid) {
  // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and ')'.
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  // Searching from the end finds the parenthesis that closes the name: "42 (a) b) S 7" leaves " S
  // 7", so the state is S and the parent 7. Text without one, such as that of a process already
  // gone, gives -1.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

// Nothing is thrown when the program cannot be started: the error text carries the code that
// posix_spawnp returned. In that case m_pid is still -1, so destroying the half-built object sends
// no signal.
std::expected<std::unique_ptr<Child>, std::string> Child::start(const std::filesystem::path& program,
                                                                const ChildOptions& options) {
  auto child = std::unique_ptr<Child>(new Child());
  child->m_dir = std::make_unique<TempDir>();
  const auto out_path = (child->m_dir->path() / "stdout").string();
  const auto err_path = (child->m_dir->path() / "stderr").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so the output files are opened before the
  // change of folder. A relative program path with a slash in it is looked up after the change,
  // from working_dir.
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so that stop() reaches the helpers the child starts;
  // default signal dispositions and an empty mask whatever the test has.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 means a new group whose id is the child's own pid. That is why the rest of the class
  // can signal the group as -m_pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Both string lists must be complete before pointers() is called on them, since growing a list
  // later could move the strings and leave dangling pointers.
  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  auto env_strings = child_environment(options);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("cannot start " + program.string() + ": " + std::strerror(rc));
  child->m_pid = pid;
  return child;
}

// The body runs before the members are destroyed, so the child has been told to end before m_dir
// removes its output files. This can block for the one second of grace plus the wait after SIGKILL
// in stop().
Child::~Child() {
  stop(1s);
}

// Reads the file afresh at each call. While the child runs the text may stop in the middle of a
// line, and what the child still holds in its own buffers is not there yet.
std::string Child::out() const {
  return read_file(m_dir->path() / "stdout");
}
std::string Child::err() const {
  return read_file(m_dir->path() / "stderr");
}

// The status is kept after the first success, because a process can be reaped only once; later
// calls return it at once. Running into the time-out leaves the child running.
std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  if (m_status) return m_status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Look without reaping: while the leader is a zombie its id stays ours,
    // so stop() can still signal the group safely.
    siginfo_t info{};
    // With WNOHANG, waitid() also returns 0 when nothing has ended yet. Only si_pid, zeroed
    // beforehand, tells the two cases apart.
    if (::waitid(P_PID, m_pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid) {
      ::kill(-m_pid, SIGKILL);  // helpers left in the group go with it
      // This call does the reaping. From here on the system may give the pid to another process,
      // so m_status must be set for stop() to leave that id alone.
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_status = decode_status(status);
      return m_status;
    }
    // The deadline is checked after the look at the process, so a time-out of 0 ms still gets one
    // look; running() depends on that.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Searches all output since the start, so text printed before the call counts too. It does not
// notice that the child has ended: if the text never comes, the full time-out passes.
bool Child::wait_output(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Not a plain query: when the child has just ended, this reaps it and kills the helpers left in
// its group.
bool Child::running() {
  return m_pid > 0 && !wait_exit(0ms);
}

std::optional<int> Child::stop(std::chrono::milliseconds grace) {
  // Without this check an unstarted child (m_pid -1) would turn kill(-m_pid) into a signal to
  // process 1, and a reaped one could hit a group that has since taken over the id.
  if (m_pid <= 0 || m_status) return m_status;
  ::kill(-m_pid, SIGTERM);
  if (auto status = wait_exit(grace)) return status;
  ::kill(-m_pid, SIGKILL);
  // Even after SIGKILL the wait is bounded, so the result is nullopt if the process has still not
  // ended after 10 seconds.
  return wait_exit(10s);
}

// Takes one snapshot of all (pid, parent) pairs and walks it breadth first. The root is in the
// result even if it no longer exists, and a process whose parent has ended is missed, since it
// then has another parent.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // (pid, ppid)
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number, which drops entries such as "self" and "meminfo".
    if (err != std::errc() || end != name.data() + name.size()) continue;
    all.emplace_back(pid, parent_of(pid));
  }
  std::vector<pid_t> tree{root};
  std::set<pid_t> seen{root};
  // The list grows while it is walked, hence the index instead of iterators. From root 10 with
  // pairs (11,10) and (12,11), the first step adds 11, the second 12, and the third nothing.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : all) {
      if (ppid == tree[i] && seen.insert(pid).second) tree.push_back(pid);
    }
  }
  return tree;
}

// Rss counts a shared page in full for each process that maps it, while Pss splits it among them.
// Over a tree that shares libraries the Rss sum therefore exceeds the memory really in use.
Memory tree_memory(pid_t root) {
  Memory sum;
  for (pid_t pid : process_tree(root)) {
    std::istringstream rollup(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
      std::uint64_t kib = 0;
      if (line.starts_with("Rss:") && std::sscanf(line.c_str(), "Rss: %lu", &kib) == 1) sum.rss_kib += kib;
      // The colon in the prefix keeps out the finer lines of the same file, such as "Pss_Anon:",
      // which would otherwise be added on top.
      if (line.starts_with("Pss:") && std::sscanf(line.c_str(), "Pss: %lu", &kib) == 1) sum.pss_kib += kib;
    }
  }
  return sum;
}

std::expected<std::string, std::string> run_capture(const std::vector<std::string>& argv,
                                                    std::chrono::milliseconds timeout) {
  return run_capture(argv, ChildOptions{}, timeout);
}

std::expected<std::string, std::string> run_capture(const std::vector<std::string>& argv,
                                                    ChildOptions options, std::chrono::milliseconds timeout) {
  if (argv.empty()) return std::unexpected("run_capture: no program");
  // Replaces whatever args the caller put in options; argv is the only source of arguments here.
  options.args.assign(argv.begin() + 1, argv.end());
  auto child = Child::start(argv.front(), options);
  if (!child) return std::unexpected(child.error());
  auto status = (*child)->wait_exit(timeout);
  if (!status) {
    (*child)->stop(1s);
    return std::unexpected(argv.front() + ": timed out");
  }
  // Death by a signal lands here as well, for example as "exit 137". Standard error is passed on
  // only in this case; on success it is dropped.
  if (*status != 0)
    return std::unexpected(argv.front() + ": exit " + std::to_string(*status) + ": " + (*child)->err());
  return (*child)->out();
}

}  // namespace tavro::e2e
