// A setup hook that fails: the process prints the fatal report and aborts.
#include <cstdio>
#include <cstdlib>
#include <tavro/webview/app.hpp>

int main() {
  if (!std::getenv("TAVRO_HARNESS")) {
    std::fprintf(stderr, "skipped: needs the test harness (display)\n");
    return 0;
  }
  tavro::webview::Builder builder;
  builder.setup([](tavro::webview::AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no window today"));
  });
  auto app = builder.build({});
  if (!app) return 2;
  app->run();
  return 0;  // never reached
}
