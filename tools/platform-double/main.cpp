// tavro-platform-double --cert FILE --key FILE [--port N] [--static-dir DIR]
// Runs the double until SIGINT or SIGTERM; prints "listening on PORT" once up.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavro/platform_double/server.hpp"

namespace {

int usage() {
  std::fputs("usage: tavro-platform-double --cert FILE --key FILE [--port N] [--static-dir DIR]\n", stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  tavro::platform_double::ServerOptions options;
  options.port = 443;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--cert") {
      options.cert_file = value;
    } else if (arg == "--key") {
      options.key_file = value;
    } else if (arg == "--static-dir") {
      options.static_dir = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
    } else {
      return usage();
    }
  }
  if (options.cert_file.empty() || options.key_file.empty()) return usage();

  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto server = tavro::platform_double::PlatformDouble::start(options);
  if (!server) {
    std::fprintf(stderr, "tavro-platform-double: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("listening on %d\n", (*server)->port());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  (*server)->stop();
  return 0;
}
