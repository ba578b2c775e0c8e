#include "main_queue.hpp"

#include <glib.h>

#include <atomic>

namespace tavro::webview {

namespace {
std::atomic<std::thread::id> g_main_thread{};
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread.load();
}
void mark_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
}

bool MainQueue::push(std::function<void()> fn) {
  std::lock_guard guard(m_lock);
  if (m_closed) return false;
  m_items.push_back(std::move(fn));
  if (!m_scheduled) {
    m_scheduled = true;
    // The source keeps the queue alive until it has run.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard guard(m_lock);
    m_scheduled = false;
    batch.swap(m_items);
  }
  for (auto& fn : batch) {
    if (closed()) break;  // the loop ended inside an earlier request
    try {
      fn();
    } catch (...) {
      // A request's failure is its own; the loop keeps serving the others.
    }
    fn = nullptr;  // what it holds goes now, not after the whole batch
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(m_lock);
    m_closed = true;
    dropped.swap(m_items);
  }
  // Destroyed outside the lock: their destructors may wake waiting threads.
}

bool MainQueue::closed() const {
  std::lock_guard guard(m_lock);
  return m_closed;
}

}  // namespace tavro::webview
