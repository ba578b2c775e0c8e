#include "tavro/shell/start/startup.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tavro/config/app_context.hpp>
#include <tavro/config/settings.hpp>
#include <tavro/shell/dispatcher.hpp>
#include <tavro/shell/start/setup.hpp>
#include <tavro/shell/start/window_title.hpp>
#include <tavro/signin/cli.hpp>
#include <tavro/url/url.hpp>
#include <tavro/webview/app.hpp>
#include <tavro/webview/fatal.hpp>
#include <vector>

namespace tavro::shell {

// An accepted argument is kept as the user wrote it, not as the parser would
// write it back; a rejected one is dropped without a word.
std::string choose_start_address(const std::vector<std::string>& args) {
  auto panel = config::panel_address();
  if (args.size() < 2) return panel;
  const auto& candidate = args[1];
  // An argument that is not UTF-8 text cannot be a page address here.
  if (!g_utf8_validate_len(candidate.data(), candidate.size(), nullptr)) return panel;
  auto given = url::Url::parse(candidate);
  if (!given) return panel;
  auto builtin = url::Url::parse(panel);
  if (!builtin) return panel;
  if (given->scheme() != "https" || !given->has_host()) return panel;
  if (given->host() != builtin->host()) return panel;
  return candidate;
}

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

// Everything before the event loop owns the main thread, in this order.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  signin::run_signin_cli(args);
  apply_env_defaults();
  auto start_address = std::make_shared<const std::string>(choose_start_address(args));
  auto title = window_title();

  webview::Builder builder;
  builder.invoke_handler(dispatch_command);
  // Empty in the product build (system store only); the testbed's test CA.
  builder.trust_extra_ca(config::settings().extra_ca_file);
  builder.setup([setup = ShellSetup{.title = std::move(title), .start_address = start_address}](
                    webview::AppHandle& app) mutable { return setup_shell(app, std::move(setup)); });
  auto context = build_context_on_thread(config::app_assets());
  auto app = builder.build(std::move(context));
  if (!app) webview::fatal("error while running tavro desktop shell: " + app.error());
  return app->run();
}

}  // namespace tavro::shell
