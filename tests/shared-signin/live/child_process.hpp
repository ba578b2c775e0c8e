// Runs a helper program as a real child process and collects its standard output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavro::shared_signin::testing_live {

enum class ChildStderr { Inherit, Discard };

class ChildProcess {
 public:
  // Starts it with this process's environment, each "NAME=value" of `environment` put in place
  // of that name's own.
  explicit ChildProcess(const std::vector<std::string>& argv, ChildStderr stderr_mode = ChildStderr::Inherit,
                        const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the end; gives the exit code (-1 for a signal) and fills `output`.
  int wait();
  const std::string& output() const { return m_output; }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  std::string m_output;
  bool m_waited = false;
  int m_code = -1;
};

}  // namespace tavro::shared_signin::testing_live
