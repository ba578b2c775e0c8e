// What stands behind a Resolver: the first answer goes to `sink` on the
// answering thread, or to `json_text_sink` when it is JSON text and there is
// one (without, the text is read for `sink`). Any thread.
#pragma once

#include <atomic>
#include <functional>
#include <tavro/webview/invoke.hpp>

namespace tavro::webview {

struct Resolver::State {
  std::atomic<bool> answered{false};
  std::function<void(std::expected<Json, std::string>)> sink;
  std::function<void(std::string)> json_text_sink;
};

}  // namespace tavro::webview
