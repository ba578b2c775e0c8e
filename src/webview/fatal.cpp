#include <cstdio>
#include <cstdlib>
#include <tavro/webview/fatal.hpp>

namespace tavro::webview {

void fatal(std::string_view message) {
  // One write, unbuffered, so the report survives the abort.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tavro::webview
