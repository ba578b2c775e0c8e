// The asynchronous run time: a worker pool for command tasks and a separate
// blocking pool for work that waits (locks, network). Any thread may spawn.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavro::webview {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();  // finishes nothing further: queued work is dropped, running work is joined
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool; when it ends, `then` runs as a new task
  // on a worker with its result. No worker is held while `work` runs. When the
  // run time shuts down first, `then` gets nullopt (the work "ended without an outcome").
  template <typename R>
  void spawn_blocking(std::function<R()> work, std::function<void(std::optional<R>)> then) {
    auto result = std::make_shared<std::optional<R>>();
    auto finish = std::make_shared<std::function<void(std::optional<R>)>>(std::move(then));
    post_blocking(
        [w = std::move(work), result] { *result = w(); },
        [result, finish](bool completed) { (*finish)(completed ? std::move(*result) : std::optional<R>{}); });
  }

 private:
  void post_blocking(std::function<void()> work, std::function<void(bool completed)> then);
  struct Pools;
  std::unique_ptr<Pools> m_pools;
};

}  // namespace tavro::webview
