#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <tavro/webview/runtime.hpp>
#include <thread>

using namespace tavro::webview;

TEST(Runtime, SpawnRunsOnAWorker) {
  Runtime runtime(2, 2);
  std::promise<std::thread::id> ran;
  runtime.spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto id = ran.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(Runtime, BlockingWorkDoesNotHoldAWorker) {
  // One worker only: while blocking work waits, a further task must still run.
  Runtime runtime(1, 2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<int> result;
  runtime.spawn_blocking<int>(
      [released] {
        released.wait();
        return 42;
      },
      [&](std::optional<int> value) { result.set_value(value.value_or(-1)); });
  std::promise<void> other;
  runtime.spawn([&] { other.set_value(); });
  other.get_future().get();  // would hang if the worker were held
  release.set_value();
  EXPECT_EQ(result.get_future().get(), 42);
}

TEST(Runtime, ThrowingWorkEndsWithoutOutcome) {
  Runtime runtime(1, 1);
  std::promise<bool> got;
  runtime.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                              [&](std::optional<int> value) { got.set_value(value.has_value()); });
  EXPECT_FALSE(got.get_future().get());
  // The worker survives a throwing task.
  std::promise<void> after;
  runtime.spawn([] { throw 1; });
  runtime.spawn([&] { after.set_value(); });
  after.get_future().get();
}

TEST(Runtime, ShutdownHandsQueuedBlockingWorkNoOutcome) {
  std::atomic<int> without_outcome{0};
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread unblock;
  {
    Runtime runtime(1, 1);
    runtime.spawn_blocking<int>(
        [&, released] {
          started.set_value();
          released.wait();
          return 1;
        },
        [](std::optional<int>) {});
    started.get_future().get();
    // Queued behind the running one on the single blocking thread.
    for (int i = 0; i < 3; ++i)
      runtime.spawn_blocking<int>([] { return 2; },
                                  [&](std::optional<int> v) {
                                    if (!v) ++without_outcome;
                                  });
    // The run time's end waits for the running work, which this lets go.
    unblock = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  unblock.join();
  EXPECT_EQ(without_outcome.load(), 3);
}

TEST(Runtime, TaskMayEndItsOwnRuntime) {
  // The last owner of the run time may be one of its own tasks.
  auto runtime = std::make_shared<std::unique_ptr<Runtime>>(std::make_unique<Runtime>(1, 1));
  std::promise<void> done;
  (*runtime)->spawn([runtime, &done] {
    runtime->reset();
    done.set_value();
  });
  done.get_future().get();
}
