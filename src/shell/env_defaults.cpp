#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tavro/webview/fatal.hpp>

#include "tavro/shell/startup.hpp"

namespace tavro::shell {

void set_env_flag(const char* name) {
  if (setenv(name, "1", 1) != 0)
    webview::fatal(std::string("failed to set environment variable ") + name + "=1: " + std::strerror(errno));
}

// Only an absent variable counts as unset: an empty or odd value is the
// user's choice and stays.
void apply_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
    if (std::getenv(name) == nullptr) set_env_flag(name);
}

}  // namespace tavro::shell
