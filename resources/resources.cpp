#include "tavro/resources/resources.hpp"

namespace tavro::resources {

std::string bridge_script(std::string_view platform_domain) {
  static constexpr std::string_view placeholder = "__TAVRO_PLATFORM_DOMAIN__";
  std::string script(bridge_script_template());
  for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at))
    script.replace(at, placeholder.size(), platform_domain), at += platform_domain.size();
  return script;
}

}  // namespace tavro::resources
