// Sign-in diagnostics: single lines on standard error. Any thread; each line
// is written whole while standard error is held.
#pragma once

#include <string_view>

namespace tavro::shared_signin {

// Writes "[tavro-signin] " + message + "\n".
void log_line(std::string_view message);

}  // namespace tavro::shared_signin
