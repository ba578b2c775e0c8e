#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <tavro/webview/runtime.hpp>
#include <thread>
#include <vector>

namespace tavro::webview {

namespace {

// A unit of queued work; `drop` runs instead of `run` when the run time ends first.
struct Task {
  std::function<void()> run;
  std::function<void()> drop;
};

class Pool {
 public:
  explicit Pool(unsigned threads) : m_shared(std::make_shared<Shared>()) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
      m_threads.emplace_back([shared = m_shared] { serve(*shared); });
  }

  void push(Task task) {
    {
      std::lock_guard guard(m_shared->lock);
      if (!m_shared->stopping) {
        m_shared->tasks.push_back(std::move(task));
        m_shared->wake.notify_one();
        return;
      }
    }
    if (task.drop) task.drop();
  }

  // Stops taking work, joins the threads and hands back what never ran. A
  // pool thread that ends its own run time is detached instead; it holds the
  // queue's shared part, so it finishes its task and leaves safely.
  std::deque<Task> stop() {
    {
      std::lock_guard guard(m_shared->lock);
      m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    for (auto& thread : m_threads) {
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
      else if (thread.joinable())
        thread.join();
    }
    std::lock_guard guard(m_shared->lock);
    return std::exchange(m_shared->tasks, {});
  }

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
  };

  static void serve(Shared& shared) {
    for (;;) {
      Task task;
      {
        std::unique_lock guard(shared.lock);
        shared.wake.wait(guard, [&] { return shared.stopping || !shared.tasks.empty(); });
        if (shared.stopping) return;
        task = std::move(shared.tasks.front());
        shared.tasks.pop_front();
      }
      try {
        task.run();
      } catch (...) {
        // A task's failure is its own; the worker serves the next one.
      }
    }
  }

  std::shared_ptr<Shared> m_shared;
  std::vector<std::thread> m_threads;
};

}  // namespace

struct Runtime::Pools {
  std::shared_ptr<Pool> workers;
  Pool blocking;
  Pools(unsigned w, unsigned b) : workers(std::make_shared<Pool>(w)), blocking(b) {}
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : m_pools(std::make_unique<Pools>(workers, blocking_threads)) {}

Runtime::~Runtime() {
  // Blocking work first: what finishes while the workers still run has its
  // continuation queued, and dropped with the rest below.
  auto blocked = m_pools->blocking.stop();
  auto queued = m_pools->workers->stop();
  for (auto& task : blocked)
    if (task.drop) task.drop();
  for (auto& task : queued)
    if (task.drop) task.drop();
}

void Runtime::spawn(std::function<void()> task) {
  m_pools->workers->push(Task{std::move(task), {}});
}

void Runtime::post_blocking(std::function<void()> work, std::function<void(bool completed)> then) {
  auto finish = std::make_shared<std::function<void(bool)>>(std::move(then));
  std::weak_ptr<Pool> workers = m_pools->workers;
  m_pools->blocking.push(
      Task{[work = std::move(work), finish, workers] {
             bool completed = true;
             try {
               work();
             } catch (...) {
               completed = false;  // no outcome to hand on
             }
             Task next{[finish, completed] { (*finish)(completed); }, [finish] { (*finish)(false); }};
             if (auto pool = workers.lock())
               pool->push(std::move(next));
             else
               next.drop();
           },
           [finish] { (*finish)(false); }});
}

}  // namespace tavro::webview
