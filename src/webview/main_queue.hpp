// The queue of main-thread requests: any thread pushes, the GLib main loop
// runs the requests in order. Once closed (the loop is gone) pushes fail and
// queued requests are dropped, which wakes anybody waiting on them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavro::webview {

// The thread that initialised GTK; GTK and WebKit are touched there only.
bool on_main_thread();
void mark_main_thread();

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Any thread. False when the queue is closed.
  bool push(std::function<void()> fn);
  // Main thread: no further requests run; queued ones are dropped.
  void close();
  bool closed() const;

 private:
  void drain();
  mutable std::mutex m_lock;
  std::deque<std::function<void()>> m_items;
  bool m_scheduled = false;
  bool m_closed = false;
};

}  // namespace tavro::webview
