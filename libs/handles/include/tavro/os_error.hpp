// The system's text for an error number, as every module reports it. Any thread.
#pragma once

#include <string>

namespace tavro {

// "<strerror(code)> (os error <code>)"
std::string os_error_text(int code);

}  // namespace tavro
