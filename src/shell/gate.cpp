/*
 * Answers the page's gate commands after is_own_page has checked the window and the calling
 * document. Any other page gets an error text, and its window is not shown.
 */
#include <tavro/shell/gate.hpp>
#include <tavro/shell/own_page.hpp>

namespace tavro::shell {

std::expected<void, std::string> gate_open(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document) {
  if (!is_own_page(caller, document)) return std::unexpected("gate: not the application's own page");
  return caller.show();
}

std::expected<void, std::string> app_ready(const webview::WebviewWindow& caller,
                                           const webview::CallerDocument& document) {
  if (!is_own_page(caller, document)) return std::unexpected("ready: not the application's own page");
  // Empty braces build a successful result without a value.
  return {};
}

}  // namespace tavro::shell
