#include <tavro/config/own_page.hpp>
#include <tavro/config/settings.hpp>
#include <tavro/url/url.hpp>

namespace tavro::config {

bool is_own_page_at(std::string_view label, std::string_view address) {
  auto panel = url::Url::parse(panel_address());
  if (!panel) return false;
  auto page = url::Url::parse(address);
  if (!page) return false;
  // Hosts as the parser serialises them; port, credentials and path do not count.
  if (page->scheme() != "https" || !page->has_host() || page->host() != panel->host()) return false;
  return label == "main";
}

}  // namespace tavro::config
