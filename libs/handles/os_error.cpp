#include "tavro/os_error.hpp"

#include <cstring>

namespace tavro {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tavro
