#include <unistd.h>

#include <chrono>
#include <thread>

#include "update_internal.hpp"

namespace tavro::shell {

// The installer runs on its own; the shell leaves so that the installer can
// replace it. Nothing is registered that could hold the exit back.
void exit_after_installer(webview::AppHandle app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  if (app.exit(0)) return;
  app.cleanup_before_exit();
  ::_exit(0);
}

}  // namespace tavro::shell
