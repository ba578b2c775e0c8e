// Window events: the toolkit's signals turned into WindowEvents for the
// window's listeners, on the main thread.
#include <utility>

#include "app_state.hpp"
#include "window_create.hpp"

namespace tavro::webview {

namespace {

WindowRecord* record_of(gpointer data) {
  return static_cast<WindowRecord*>(data);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  emit_window_event(*record_of(data), {WindowEventKind::FocusGained});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  emit_window_event(*record_of(data), {WindowEventKind::FocusLost});
  return FALSE;
}

// GTK sends one signal for both moves and resizes, so the last known values decide what to report.
// With 800x600 at (10, 20) on record, an event for 800x600 at (50, 20) emits Moved alone.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& record = *record_of(data);
  if (event->width != record.last_width || event->height != record.last_height) {
    record.last_width = event->width;
    record.last_height = event->height;
    WindowEvent resized{WindowEventKind::Resized};
    resized.size = {static_cast<double>(event->width), static_cast<double>(event->height)};
    emit_window_event(record, resized);
  }
  if (record.pending_size && *record.pending_size == std::pair{event->width, event->height}) {
    // Must come before center_window, which would otherwise see a size still pending and ask for
    // yet another centring.
    record.pending_size.reset();
    if (std::exchange(record.center_when_sized, false)) center_window(record);
  }
  if (event->x != record.last_x || event->y != record.last_y) {
    record.last_x = event->x;
    record.last_y = event->y;
    WindowEvent moved{WindowEventKind::Moved};
    moved.x = event->x;
    moved.y = event->y;
    emit_window_event(record, moved);
  }
  return FALSE;
}

// Listeners are told but cannot veto: returning FALSE lets GTK go on to destroy the window, which
// then emits Destroyed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  emit_window_event(*record_of(data), {WindowEventKind::CloseRequested});
  return FALSE;  // the window closes
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  emit_window_event(*record_of(data), {WindowEventKind::ScaleFactorChanged});
}

// Serves both the theme name and the dark preference, so a switch that changes both emits two
// events.
void on_theme(GObject*, GParamSpec*, gpointer data) {
  emit_window_event(*record_of(data), {WindowEventKind::ThemeChanged});
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto& record = *record_of(data);
  if (record.drag_drop_handler) emit_window_event(record, {WindowEventKind::DragDrop});
  return FALSE;  // the page still sees the drop
}

}  // namespace

// A listener added during the walk first hears the next event. Exceptions must stop here because
// the callers are mostly GLib callbacks, and unwinding through C frames is undefined.
void emit_window_event(WindowRecord& record, const WindowEvent& event) {
  // A listener may add listeners; walk a copy.
  auto listeners = record.listeners;
  for (auto& listener : listeners) {
    try {
      listener(event);
    } catch (...) {
      // A listener's failure stays its own.
    }
  }
}

void attach_window_events(const std::shared_ptr<WindowRecord>& record) {
  WindowRecord* raw = record.get();  // the record outlives its window's signals
  g_signal_connect(raw->window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(raw->window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  g_signal_connect(raw->window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(raw->window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(raw->window, "notify::scale-factor", G_CALLBACK(on_scale_factor), raw);
  // Decided once, at creation: without a drop handler the signal is not connected.
  if (raw->drag_drop_handler) g_signal_connect(raw->view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  GtkSettings* settings = gtk_settings_get_default();
  // The settings object is shared by the whole process and survives this window, so the handler
  // ids are kept for on_destroy to disconnect.
  raw->settings_theme_handler =
      g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), raw);
  raw->settings_dark_handler =
      g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), raw);
}

}  // namespace tavro::webview
