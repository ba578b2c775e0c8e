#include "tavro/shell/start/setup.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <tavro/config/settings.hpp>
#include <tavro/resources/resources.hpp>
#include <tavro/shell/quote.hpp>
#include <tavro/shell/start/boot_language.hpp>
#include <tavro/shell/start/offline_page.hpp>
#include <tavro/shell/start/window_title.hpp>
#include <tavro/shell/update/commands.hpp>
#include <tavro/signin/startup_handoff.hpp>
#include <tavro/signin/watcher.hpp>
#include <tavro/url/url.hpp>
#include <tavro/webview/fatal.hpp>
#include <thread>

namespace tavro::shell {
namespace {

// The main window opens the sign-in hand-off's address when one succeeds;
// the page globals, the offline page and the watchers keep the start address.
// The hand-off's vault work runs on a thread of its own while the window's web
// view is made (the engine's start); the window's first load and its showing
// wait for its answer. Off: the start address at once.
struct WindowAddress {
  webview::WindowUrl url;  // with the sign-in on, only if settling threw (it does not)
  std::function<webview::WindowUrl()> settle;
  std::shared_ptr<signin::PendingStart> handoff;
};

WindowAddress choose_window_address(const std::string& start_address) {
  if (!signin::shared_signin_enabled()) {
    signin::log_start_off();
    return {main_window_url(start_address), nullptr, nullptr};
  }
  auto pending = std::make_shared<signin::PendingStart>(signin::PendingStart::begin(start_address));
  auto settle = [pending, start_address] {
    auto handoff = pending->finish();
    return main_window_url(handoff ? *handoff : start_address);
  };
  return {webview::WindowUrl::app("index.html"), std::move(settle), pending};
}

void start_signout_watchers(const webview::WebviewWindow& window, const std::string& start_address) {
  signin::SignoutWatch focus_watch{.window = window, .wall_address = start_address};
  signin::SignoutWatch thread_watch{.window = window, .wall_address = start_address};
  (void)window.on_window_event([watch = std::move(focus_watch)](const webview::WindowEvent& event) {
    signin::on_main_window_event(watch, event);
  });
  try {
    std::thread(signin::signed_out_watcher, std::move(thread_watch)).detach();
  } catch (const std::system_error& error) {
    webview::fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace

bool is_http_address(std::string_view address) {
  return address.starts_with("http");
}

std::string main_init_script(std::string_view start_address, std::string_view boot_language,
                             std::string_view bridge_script) {
  std::string script = "window.__TV_PANEL_URL=";
  script += quote_for_script(start_address);
  script += ";\nwindow.__TV_BOOT_LANG=";
  script += quote_for_script(boot_language);
  script += ";\n";
  script += bridge_script;
  return script;
}

webview::WindowUrl main_window_url(const std::string& window_address) {
  if (!is_http_address(window_address)) return webview::WindowUrl::app("index.html");
  auto parsed = url::Url::parse(window_address);
  if (!parsed) webview::fatal("invalid start address: " + parsed.error().reason);
  return webview::WindowUrl::external(parsed->href());
}

webview::WindowSettings main_window_settings(webview::WindowUrl url, std::string title,
                                             std::string init_script) {
  webview::WindowSettings settings;
  settings.label = "main";
  settings.url = std::move(url);
  settings.title = std::move(title);
  settings.inner_size = {1280, 800};
  settings.min_inner_size = webview::LogicalSize{480, 360};
  settings.maximized = true;
  settings.visible = true;
  settings.drag_drop_handler = false;
  settings.init_scripts = {std::move(init_script)};
  return settings;
}

std::expected<void, std::string> setup_shell(webview::AppHandle& app, ShellSetup setup) {
  app.manage(std::make_shared<UpdateSlot>());
  const std::string& start_address = *setup.start_address;
  auto address = choose_window_address(start_address);
  auto boot_language = read_boot_language(app.context().config);
  auto script = main_init_script(start_address, boot_language,
                                 resources::bridge_script(config::settings().platform_domain));
  auto settings = main_window_settings(std::move(address.url), std::move(setup.title), std::move(script));
  settings.settle_url = std::move(address.settle);
  auto window = app.create_window(std::move(settings));
  // The hand-off ends with its log line also when the window never asked.
  if (address.handoff) (void)address.handoff->finish();
  if (!window) return std::unexpected(window.error());

  if (is_http_address(start_address)) {
    (void)window->with_webview([title = window_title(), start = start_address](WebKitWebView* view) mutable {
      install_offline_page(view, std::move(title), std::move(start));
    });
  }
  if (signin::shared_signin_enabled()) start_signout_watchers(*window, start_address);
  return {};
}

}  // namespace tavro::shell
