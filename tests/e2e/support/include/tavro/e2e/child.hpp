// A child process the test started: the real binary under test or a helper.
// Its standard output and error go to files the test can read at any time;
// it runs in a process group of its own, and the object ends that group (by
// its id) when it goes. Thread that owns the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tavro/e2e/harness.hpp>
#include <tavro/expected.hpp>
#include <vector>

namespace tavro::e2e {

using namespace std::chrono_literals;

struct ChildOptions {
  std::vector<std::string> args{};               // without argv[0]
  std::map<std::string, std::string> env_set{};  // added or replaced
  std::vector<std::string> env_unset{};
  std::filesystem::path working_dir{};  // empty: the test's
};

class Child {
 public:
  static std::expected<std::unique_ptr<Child>, std::string> start(const std::filesystem::path& program,
                                                                  const ChildOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return m_pid; }
  std::string out() const;
  std::string err() const;

  // Waits for the process to end: its exit code, or 128 + signal; nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);
  // Waits until standard output or error holds `text`.
  bool wait_output(const std::string& text, std::chrono::milliseconds timeout = 30s) const;
  bool running();
  // SIGTERM to the group, then SIGKILL after `grace`; returns the exit status.
  std::optional<int> stop(std::chrono::milliseconds grace = 5s);

 private:
  Child() = default;
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::unique_ptr<TempDir> m_dir;
};

// The processes of the tree rooted at `pid` (itself included), from /proc.
std::vector<pid_t> process_tree(pid_t pid);

struct Memory {
  std::uint64_t rss_kib = 0;
  std::uint64_t pss_kib = 0;
};
// Sum over the tree (smaps_rollup); processes that vanish meanwhile count 0.
Memory tree_memory(pid_t pid);

// Runs a helper program to its end with a hang guard: its standard output,
// or an error with its exit status and standard error.
std::expected<std::string, std::string> run_capture(const std::vector<std::string>& argv,
                                                    std::chrono::milliseconds timeout = 30s);
std::expected<std::string, std::string> run_capture(const std::vector<std::string>& argv,
                                                    ChildOptions options,
                                                    std::chrono::milliseconds timeout = 30s);

}  // namespace tavro::e2e
