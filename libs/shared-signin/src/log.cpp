#include "tavro/shared_signin/log.hpp"

#include <cstdio>
#include <string>

namespace tavro::shared_signin {

void log_line(std::string_view message) {
  std::string line = "[tavro-signin] ";
  line.append(message);
  line.push_back('\n');
  // Held across the whole line so that lines of concurrent tasks never mix.
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}

}  // namespace tavro::shared_signin
