// What stands behind a Resolver: the first answer goes to `sink` on the
// answering thread. Any thread.
#pragma once

#include <atomic>
#include <functional>
#include <tavro/webview/invoke.hpp>

namespace tavro::webview {

struct Resolver::State {
  std::atomic<bool> answered{false};
  std::function<void(std::expected<Json, std::string>)> sink;
};

}  // namespace tavro::webview
