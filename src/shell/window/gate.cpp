#include <tavro/config/own_page.hpp>
#include <tavro/shell/window/gate.hpp>

namespace tavro::shell {

bool is_own_page(const webview::WebviewWindow& caller, const webview::CallerDocument& document) {
  return config::is_own_page_at(caller.label(), document.address);
}

std::expected<void, std::string> gate_open(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document) {
  if (!is_own_page(caller, document)) return std::unexpected("gate: not the application's own page");
  return caller.show();
}

std::expected<void, std::string> app_ready(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document) {
  if (!is_own_page(caller, document)) return std::unexpected("ready: not the application's own page");
  return {};
}

}  // namespace tavro::shell
