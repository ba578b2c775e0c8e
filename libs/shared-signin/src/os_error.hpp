// The system's message for an error number, as the sign-in reports it. Internal.
#pragma once

#include <string>

namespace tavro::shared_signin::detail {

// strerror text followed by " (os error N)".
std::string os_error_text(int error_number);

}  // namespace tavro::shared_signin::detail
