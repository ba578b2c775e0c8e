#include <algorithm>
#include <cmath>

#include "pieces.hpp"

namespace tavro::shell {

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double share = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // std::round takes halves away from zero.
  return static_cast<std::int32_t>(std::min(std::round(share), 100.0));
}

// Compact JSON with the keys in this order, written here because the layer's
// JSON objects keep their keys sorted.
std::string update_progress_json(const UpdateProgress& progress) {
  return "{\"received\":" + std::to_string(progress.received) +
         ",\"total\":" + std::to_string(progress.total) + ",\"percent\":" + std::to_string(progress.percent) +
         "}";
}

std::expected<void, std::string> emit_update_progress(webview::AppHandle& app,
                                                      const UpdateProgress& progress) {
  return app.emit_json_text("tavro://update-progress", update_progress_json(progress));
}

}  // namespace tavro::shell
