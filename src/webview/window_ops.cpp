// WebviewWindow: every request runs on the main thread against the window's record.
#include <condition_variable>
#include <mutex>
#include <tavro/webview/invoke.hpp>

#include "app_state.hpp"
#include "window_create.hpp"

namespace tavro::webview {

namespace {

const std::string kNotFound = "window not found";

// The error side is a message for the caller, such as kNotFound.
template <typename R>
using Result = std::expected<R, std::string>;

// Runs `fn` with the live record on the main thread; the caller waits.
template <typename F>
auto on_window(const std::weak_ptr<WindowRecord>& weak, F fn) -> decltype(fn(std::declval<WindowRecord&>())) {
  using R = decltype(fn(std::declval<WindowRecord&>()));
  // Holds the record for the whole call, so the pointer used on the main thread cannot dangle.
  // `fn` must itself return a std::expected with a string error, since failures found here go out
  // through the same type.
  auto record = weak.lock();
  if (!record) return std::unexpected(kNotFound);
  auto run = [&]() -> R {
    // Checked on the main thread, just before use: the window may have been destroyed while the
    // request was waiting for its turn.
    if (record->destroyed || !record->window) return std::unexpected(kNotFound);
    return fn(*record);
  };
  if (on_main_thread()) return run();
  auto state = record->app.lock();
  if (!state) return std::unexpected(kNotFound);
  // Two layers of result: the outer error means the call was not carried out on the main thread,
  // the inner one is whatever `fn` returned.
  auto outcome = AppHandle(state).run_on_main_sync(run);
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

// For requests with nothing to return. Success means the action was issued; the window manager or
// WebKit may carry it out later.
template <typename Action>
Result<void> act(const std::weak_ptr<WindowRecord>& weak, Action action) {
  return on_window(weak, [&](WindowRecord& record) -> Result<void> {
    action(record);
    return {};
  });
}

// For reads: the lambda returns a plain value, whose type becomes the success side of the result.
template <typename Query>
auto query(const std::weak_ptr<WindowRecord>& weak, Query q) {
  using V = decltype(q(std::declval<WindowRecord&>()));
  return on_window(weak, [&](WindowRecord& record) -> Result<V> { return q(record); });
}

GdkWindowState window_state(WindowRecord& record) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  // A window not yet realized has no GdkWindow and reports no state flags, so is_fullscreen
  // answers false for it.
  return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
}

// Shared by the waiting caller and the completion callback. Each holds a shared_ptr, so a caller
// that gives up waiting does not pull the state from under a callback that comes later.
struct ClearWait {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  std::string error;
  std::weak_ptr<WindowRecord> record;  // main thread only
};

// Main thread: a clearing has ended; the load asked for meanwhile goes now.
void clearing_ended(const std::weak_ptr<WindowRecord>& weak) {
  auto record = weak.lock();
  // With two clearings under way the first to end takes the count from 2 to 1 and stops here; the
  // second reaches 0 and releases the load.
  if (!record || --record->clears_in_flight > 0) return;
  auto href = std::exchange(record->deferred_load, std::nullopt);
  if (href && !record->destroyed && record->view) webkit_web_view_load_uri(record->view, href->c_str());
}

}  // namespace

// The record is held weakly: a WebviewWindow kept by a caller does not keep the window's record
// alive, and its requests then fail with kNotFound.
WebviewWindow::WebviewWindow(std::shared_ptr<WindowRecord> record, std::string label)
    : m_record(record), m_label(std::move(label)) {}

// With the record or the app gone, the handle is built from a null state.
AppHandle WebviewWindow::app() const {
  auto record = m_record.lock();
  return AppHandle(record ? record->app.lock() : nullptr);
}

Result<std::string> WebviewWindow::url() const {
  return query(m_record, [](WindowRecord& r) {
    // WebKit gives null until a load has been asked for; that is reported as an empty string.
    const char* uri = webkit_web_view_get_uri(r.view);
    return std::string(uri ? uri : "");
  });
}

Result<std::uint64_t> WebviewWindow::document_number() const {
  return query(m_record, [](WindowRecord& r) { return r.document; });
}

// Success says the load was requested, not that the page arrived. Only one deferred address is
// kept, so of several navigations made during a clearing the last one wins.
Result<void> WebviewWindow::navigate(const std::string& href) const {
  return act(m_record, [&](WindowRecord& r) {
    // A load asked for while browsing data is being cleared waits for the
    // clearing, so that it carries none of the old cookies.
    if (r.clears_in_flight > 0)
      r.deferred_load = href;
    else
      webkit_web_view_load_uri(r.view, href.c_str());
  });
}

Result<void> WebviewWindow::clear_all_browsing_data() const {
  // The clearing is asynchronous. A caller on another thread waits for its
  // end; on the main thread it is started, and a navigation asked for before
  // it ends waits for it.
  auto wait = std::make_shared<ClearWait>();
  auto started = on_window(m_record, [&](WindowRecord& r) -> Result<void> {
    auto state = r.app.lock();
    if (!state) return std::unexpected(kNotFound);
    auto* manager = webkit_web_context_get_website_data_manager(state->web_context.get());
    wait->record = m_record;
    // Raised before the clearing starts, and lowered by clearing_ended in the callback whether the
    // clearing succeeded or not. From here on navigate defers.
    ++r.clears_in_flight;
    // A timespan of 0 clears data of every age, not just recent entries. The data manager belongs
    // to the shared web context, so the clearing reaches beyond this one window.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<std::shared_ptr<ClearWait>*>(data);
          GErrorPtr error;
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
          // Runs before the waiter is woken, so a deferred load has already been issued when the
          // blocked caller returns.
          clearing_ended((*w)->record);
          {
            // Setting `done` under the lock closes the gap between the waiter's check of it and
            // its going to sleep, where a notification would be lost.
            std::lock_guard guard((*w)->lock);
            (*w)->done = true;
            if (error) (*w)->error = error.get()->message;
          }
          (*w)->done_cv.notify_all();
          delete w;
        },
        new std::shared_ptr<ClearWait>(wait));
    return {};
  });
  // The main thread must not block here: the callback that would end the wait is dispatched by
  // that same thread's loop.
  if (!started || on_main_thread()) return started;
  std::unique_lock guard(wait->lock);
  // A generous bound: the network process answers within moments unless it is gone.
  if (!wait->done_cv.wait_for(guard, std::chrono::seconds(30), [&] { return wait->done; }))
    return std::unexpected(std::string("clearing browsing data timed out"));
  if (!wait->error.empty()) return std::unexpected(wait->error);
  return {};
}

// Does not wait. True means the function was queued, not that it ran: if the window goes away
// before its turn, it is dropped silently.
bool WebviewWindow::with_webview(std::function<void(WebKitWebView*)> fn) const {
  auto record = m_record.lock();
  auto state = record ? record->app.lock() : nullptr;
  if (!state || record->destroyed) return false;
  std::weak_ptr<WindowRecord> weak = record;
  return state->queue->push([weak, fn = std::move(fn)] {
    auto live = weak.lock();
    if (live && !live->destroyed && live->view) fn(live->view);
  });
}

Result<void> WebviewWindow::show() const {
  return act(m_record, [](WindowRecord& r) { gtk_widget_show_all(GTK_WIDGET(r.window)); });
}
Result<void> WebviewWindow::hide() const {
  return act(m_record, [](WindowRecord& r) { gtk_widget_hide(GTK_WIDGET(r.window)); });
}
// Presenting raises the window; the grab then puts keyboard focus in the page, so that typing
// reaches it.
Result<void> WebviewWindow::set_focus() const {
  return act(m_record, [](WindowRecord& r) {
    gtk_window_present(r.window);
    gtk_widget_grab_focus(GTK_WIDGET(r.view));
  });
}
// Takes the same path as the window's close button, so listeners get CloseRequested before
// Destroyed.
Result<void> WebviewWindow::close() const {
  return act(m_record, [](WindowRecord& r) { gtk_window_close(r.window); });
}
Result<void> WebviewWindow::set_size(LogicalSize size) const {
  return act(m_record, [&](WindowRecord& r) {
    // GTK accepts only positive sizes. The cast cuts fractions, so a width of 0.6 becomes 0 and is
    // raised to 1.
    const int width = std::max(1, static_cast<int>(size.width));
    const int height = std::max(1, static_cast<int>(size.height));
    // Lets a center() that follows at once use the new size; on_configure clears it when the
    // window reaches that size.
    r.pending_size = std::pair{width, height};
    gtk_window_resize(r.window, width, height);
  });
}
Result<void> WebviewWindow::center() const {
  return act(m_record, [](WindowRecord& r) { center_window(r); });
}
Result<void> WebviewWindow::maximize() const {
  return act(m_record, [](WindowRecord& r) { gtk_window_maximize(r.window); });
}
Result<void> WebviewWindow::unmaximize() const {
  return act(m_record, [](WindowRecord& r) { gtk_window_unmaximize(r.window); });
}
Result<void> WebviewWindow::set_fullscreen(Switch on) const {
  return act(m_record, [&](WindowRecord& r) {
    if (on == Switch::On)
      gtk_window_fullscreen(r.window);
    else
      gtk_window_unfullscreen(r.window);
  });
}
Result<void> WebviewWindow::set_decorations(Switch on) const {
  return act(m_record, [&](WindowRecord& r) { gtk_window_set_decorated(r.window, on == Switch::On); });
}
Result<void> WebviewWindow::set_title(const std::string& title) const {
  return act(m_record, [&](WindowRecord& r) { gtk_window_set_title(r.window, title.c_str()); });
}

Result<std::string> WebviewWindow::title() const {
  return query(m_record, [](WindowRecord& r) {
    const char* t = gtk_window_get_title(r.window);
    return std::string(t ? t : "");
  });
}
// The size GTK has now, not the one requested: straight after set_size it can still be the old
// one.
Result<LogicalSize> WebviewWindow::inner_size() const {
  return query(m_record, [](WindowRecord& r) {
    int width = 0, height = 0;
    gtk_window_get_size(r.window, &width, &height);
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  });
}
Result<bool> WebviewWindow::is_maximized() const {
  return query(m_record, [](WindowRecord& r) { return gtk_window_is_maximized(r.window) != FALSE; });
}
// GTK 3 has no getter for this on the window, so the answer comes from the GdkWindow's state
// flags.
Result<bool> WebviewWindow::is_fullscreen() const {
  return query(m_record,
               [](WindowRecord& r) { return (window_state(r) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}
Result<bool> WebviewWindow::is_decorated() const {
  return query(m_record, [](WindowRecord& r) { return gtk_window_get_decorated(r.window) != FALSE; });
}
// Tells whether the window is shown, not whether the user can see it: a covered window still
// counts as visible.
Result<bool> WebviewWindow::is_visible() const {
  return query(m_record,
               [](WindowRecord& r) { return gtk_widget_get_visible(GTK_WIDGET(r.window)) != FALSE; });
}
Result<bool> WebviewWindow::is_focused() const {
  return query(m_record, [](WindowRecord& r) { return gtk_window_is_active(r.window) != FALSE; });
}

// Listeners are called in the order they were added, and stay until the window is destroyed.
Result<void> WebviewWindow::on_window_event(std::function<void(const WindowEvent&)> listener) const {
  return act(m_record, [&](WindowRecord& r) { r.listeners.push_back(std::move(listener)); });
}

// The title serves only as a probe that the window still exists; its text is dropped, and an empty
// title passes.
std::expected<WebviewWindow, std::string> InvokeRequest::webview_window() const {
  // Every web view of this layer is its window's one web view: only a window
  // that is gone fails here.
  if (!webview.title()) return std::unexpected(std::string("current webview is not a WebviewWindow"));
  return webview;
}

// A call made from document 4 is no longer current once the view shows document 5, and a window
// that is gone counts as not current. The answer is a snapshot: the page can navigate right after
// it.
bool InvokeRequest::caller_document_current() const {
  auto shown = webview.document_number();
  return shown && *shown == caller.document;
}

}  // namespace tavro::webview
