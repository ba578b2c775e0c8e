#include "update_internal.hpp"

namespace tavro::shell {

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
