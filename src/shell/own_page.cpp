#include <tavro/config/own_page.hpp>
#include <tavro/shell/own_page.hpp>

namespace tavro::shell {

bool is_own_page(const webview::WebviewWindow& caller, const webview::CallerDocument& document) {
  return config::is_own_page_at(caller.label(), document.address);
}

}  // namespace tavro::shell
