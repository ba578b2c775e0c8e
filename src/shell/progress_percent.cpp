#include <algorithm>
#include <cmath>

#include "update_internal.hpp"

namespace tavro::shell {

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double share = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // std::round takes halves away from zero.
  return static_cast<std::int32_t>(std::min(std::round(share), 100.0));
}

}  // namespace tavro::shell
