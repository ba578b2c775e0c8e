/*
 * Builds the script that sets two window globals as quoted literals before the bridge script's
 * text, so the bridge can read both; a prefix test accepts http and https addresses alike.
 */
#include "tavro/shell/quote.hpp"
#include "tavro/shell/setup.hpp"

namespace tavro::shell {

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

}  // namespace tavro::shell
