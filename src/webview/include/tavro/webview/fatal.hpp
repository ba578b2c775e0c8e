// Fatal report: one report on standard error, then abort at once without clean-up.
// Any thread.
#pragma once

#include <string_view>

namespace tavro::webview {

[[noreturn]] void fatal(std::string_view message);

}  // namespace tavro::webview
