// The demo panel page, compiled into the double. Immutable: any thread.
#pragma once

#include <string_view>

namespace tavro::platform_double {

std::string_view demo_panel_html();

}  // namespace tavro::platform_double
