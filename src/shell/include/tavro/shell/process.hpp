// Child processes: run and wait, or start and leave. Any thread (GLib spawn).
//
// Error texts are those of the operating system, "<message> (os error <n>)",
// or "program not found" when a program name cannot be resolved on PATH.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/os_error.hpp>
#include <vector>

namespace tavro::shell {

enum class Stream { Inherit, Null, Pipe };

struct ProcessSpec {
  // A program name (found on PATH, as the system's program search does) or a path.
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
  std::optional<std::map<std::string, std::string>> environment;
};

struct ProcessResult {
  int exit_status = -1;  // the exit code; -1 when it ended by a signal
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Starts the child, reads the piped streams to their end and waits for it.
std::expected<ProcessResult, std::string> run_and_wait(const ProcessSpec& spec);

// Starts the child and leaves it to run on its own: no wait, no handle kept,
// and it is reaped by the system, never left as a zombie.
std::expected<void, std::string> spawn_detached(const ProcessSpec& spec);

// "<strerror(code)> (os error <code>)"
using tavro::os_error_text;

}  // namespace tavro::shell
