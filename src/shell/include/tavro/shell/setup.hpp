// The setup hook and the main window. Main thread only.
#pragma once

#include <tavro/expected.hpp>
#include <tavro/webview/app.hpp>

#include <memory>
#include <string>

namespace tavro::shell {

// What main hands the setup hook.
struct ShellSetup {
  std::string title;
  std::shared_ptr<const std::string> start_address;
};

std::expected<void, std::string> setup_shell(webview::AppHandle& app, ShellSetup setup);

}  // namespace tavro::shell
