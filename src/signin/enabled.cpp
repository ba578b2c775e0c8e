// The shared sign-in switch and the process-wide sign-out marker value.
#include <cstdlib>

#include "tavro/signin/watcher.hpp"
#include "unicode_trim.hpp"

namespace tavro::signin {

bool shared_signin_enabled() {
  const char* raw = std::getenv("TAVRO_SHARED_SIGNIN");
  if (raw == nullptr) return true;
  auto trimmed = trim_unicode_white_space(raw);
  // Text that is not UTF-8 cannot be "0": the switch stays on.
  return !(trimmed && *trimmed == "0");
}

std::atomic<std::int64_t>& last_signed_out_at() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

}  // namespace tavro::signin
