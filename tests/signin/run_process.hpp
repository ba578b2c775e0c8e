// Runs a program to its end and collects what it wrote. Any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavro::signin::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1: did not exit normally
};

// `env_changes`: variables set (or removed when the value is "\x01unset") on
// top of this process's environment.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env_changes = {});

inline const std::string kUnset = "\x01unset";

}  // namespace tavro::signin::testing
