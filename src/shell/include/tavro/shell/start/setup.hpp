// The setup hook and the main window. setup_shell: main thread only; the
// helpers below it are pure and may run on any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/webview/app.hpp>

namespace tavro::shell {

// What main hands the setup hook.
struct ShellSetup {
  std::string title;
  std::shared_ptr<const std::string> start_address;
};

std::expected<void, std::string> setup_shell(webview::AppHandle& app, ShellSetup setup);

// The main window's one initialization script: the two page globals, then the
// desktop bridge. Pure: any thread.
std::string main_init_script(std::string_view start_address, std::string_view boot_language,
                             std::string_view bridge_script);

// Where the main window goes for `window_address`: an address beginning with
// "http" as parsed (one that does not parse is fatal), anything else the
// placeholder asset.
webview::WindowUrl main_window_url(const std::string& window_address);

// The main window's settings.
webview::WindowSettings main_window_settings(webview::WindowUrl url, std::string title,
                                             std::string init_script);

// True when `address` begins with the four bytes "http".
bool is_http_address(std::string_view address);

}  // namespace tavro::shell
