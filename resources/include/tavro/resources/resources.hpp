// Files compiled into the program. Immutable data: any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavro::resources {

// The desktop bridge as written in resources/bridge.js, with the
// placeholder "__TAVRO_PLATFORM_DOMAIN__" still in it.
std::string_view bridge_script_template();
// The bridge with the platform domain filled in.
std::string bridge_script(std::string_view platform_domain);

// resources/dist-stub/index.html, Brotli-compressed at build time.
std::string_view placeholder_page_brotli();

}  // namespace tavro::resources
