#include <tavro/config/settings.hpp>
#include <tavro/shell/own_page.hpp>
#include <tavro/url/url.hpp>

namespace tavro::shell {

bool is_own_page_at(std::string_view label, std::string_view current_address) {
  auto panel = url::Url::parse(config::panel_address());
  if (!panel) return false;
  auto page = url::Url::parse(current_address);
  if (!page) return false;
  // Hosts as the parser serialises them; port, credentials and path do not count.
  if (page->scheme() != "https" || !page->has_host() || page->host() != panel->host()) return false;
  return label == "main";
}

bool is_own_page(const webview::WebviewWindow& caller) {
  auto address = caller.url();
  if (!address) return false;
  return is_own_page_at(caller.label(), *address);
}

}  // namespace tavro::shell
