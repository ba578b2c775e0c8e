// The shared sign-in switch and the process-wide sign-out marker value.
#include <cstdlib>
#include <string_view>
#include <tavro/shared_signin/text.hpp>

#include "tavro/signin/watcher.hpp"

namespace tavro::signin {

bool shared_signin_enabled() {
  const char* raw = std::getenv("TAVRO_SHARED_SIGNIN");
  if (raw == nullptr) return true;
  // Text that is not UTF-8 cannot be "0": the switch stays on.
  const std::string_view value(raw);
  return !shared_signin::is_valid_utf8(value) || shared_signin::trim_white_space(value) != "0";
}

std::atomic<std::int64_t>& last_signed_out_at() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

}  // namespace tavro::signin
