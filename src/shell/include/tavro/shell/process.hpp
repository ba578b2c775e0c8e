// Child processes: run and wait, or start and leave. Every child the shell
// starts (the page's further processes, speech, the boot language, the
// installer and the signature tools) goes through here, started with fork and
// execve (fexecve for an open file), never through a shell. Any thread.
//
// Error texts are those of the operating system, "<message> (os error <n>)",
// or "program not found" when a program name cannot be resolved on PATH.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/os_error.hpp>
#include <utility>
#include <vector>

namespace tavro::shell {

enum class Stream { Inherit, Null, Pipe };

// A child's whole environment, its variables in the order given.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<std::string, std::string>> variables)
      : m_variables(variables) {}
  // By name, as the map orders them.
  Environment(const std::map<std::string, std::string>& variables)
      : m_variables(variables.begin(), variables.end()) {}
  const std::vector<std::pair<std::string, std::string>>& variables() const { return m_variables; }
  // The value of `name`, if it is set.
  std::optional<std::string> find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> m_variables;
};

// Bytes for a child's standard input: each call gives the next piece, an
// empty piece at the end, or an error that stops the run.
using InputSource = std::function<std::expected<std::span<const char>, std::string>()>;

struct ProcessSpec {
  // A program name (found on PATH, as the system's program search does) or a
  // path; the child runs the absolute path it resolves to.
  std::string program;
  // When set, the program is this open file instead (fexecve), and `program`
  // is only its argv[0]; for a file the caller has checked, so that no other
  // file can take its place under the name.
  int program_fd = -1;
  std::vector<std::string> args;  // not including argv[0]
  Stream stdin_mode = Stream::Inherit;
  Stream stdout_mode = Stream::Inherit;
  Stream stderr_mode = Stream::Inherit;
  // When set, the child's whole environment; else it inherits the shell's.
  std::optional<Environment> environment{};
  // When set, the child's descriptor 3 is a copy of this one, so that it can
  // read an open file as /dev/fd/3. No other descriptor of the shell is handed on.
  int file_fd = -1;
  // With a piped standard input: what is written to it while the output is
  // read. None gives the child end of file at once.
  InputSource input{};
  // The most bytes kept of each piped output stream; the rest is read and dropped.
  std::size_t output_limit = std::numeric_limits<std::size_t>::max();
  // How long the child may take until its piped streams close; past it the
  // child is killed.
  std::optional<std::chrono::milliseconds> time_limit{};
};

struct ProcessResult {
  int exit_status = -1;  // the exit code; -1 when it ended by a signal or was killed
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;                  // killed at the time limit
  std::optional<std::string> input_error;  // the input's error; the child was killed
};

// Starts the child, feeds and reads the piped streams to their end and waits
// for it.
std::expected<ProcessResult, std::string> run_and_wait(const ProcessSpec& spec);

// Starts the child and leaves it to run on its own: no wait, no handle kept,
// and it is reaped by the system, never left as a zombie. Its piped streams
// go to the null device; `input` and the limits do not apply.
std::expected<void, std::string> spawn_detached(const ProcessSpec& spec);

// "<strerror(code)> (os error <code>)"
using tavro::os_error_text;

}  // namespace tavro::shell
