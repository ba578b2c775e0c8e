#include "update_internal.hpp"

namespace tavro::shell {

std::expected<void, std::string> emit_update_progress(webview::AppHandle& app,
                                                      const UpdateProgress& progress) {
  webview::Json payload = webview::Json::object();
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return app.emit("tavro://update-progress", payload);
}

}  // namespace tavro::shell
