// Window requests and the events they cause, asked for from a worker thread
// (each request waits for the main thread) under a real window manager.
#include <thread>

#include "fixture.hpp"

namespace tavro::webview::e2e {

namespace {

// The window's listener appends to this record while a scenario polls it from its worker thread,
// so every member function takes the lock. Events are never removed, so a count taken with size()
// can serve later as the starting index for has().
struct Seen {
  std::mutex lock;
  std::vector<WindowEvent> events;
  // Looks only at events from index `from` on. A mark equal to the current size finds nothing
  // until a newer event arrives.
  bool has(WindowEventKind kind, std::size_t from = 0) {
    std::lock_guard guard(lock);
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].kind == kind) return true;
    return false;
  }
  // Compares doubles exactly, which suits the whole numbers asked for here, such as 700 by 500. A
  // match anywhere in the record counts, not just the latest size.
  bool resized_to(double width, double height) {
    std::lock_guard guard(lock);
    for (const auto& e : events)
      if (e.kind == WindowEventKind::Resized && e.size.width == width && e.size.height == height) return true;
    return false;
  }
  bool resized_wider_than(double width) {
    std::lock_guard guard(lock);
    for (const auto& e : events)
      if (e.kind == WindowEventKind::Resized && e.size.width > width) return true;
    return false;
  }
  std::size_t size() {
    std::lock_guard guard(lock);
    return events.size();
  }
};

// The listener holds its own share of the record, so an event that comes after the script has let
// go of its copy still has a place to be written. Events from before the listener was added are
// not in the record.
std::shared_ptr<Seen> record_events(Fixture& fx, const WebviewWindow& window) {
  auto seen = std::make_shared<Seen>();
  auto listening = window.on_window_event([seen](const WindowEvent& event) {
    std::lock_guard guard(seen->lock);
    seen->events.push_back(event);
  });
  fx.check(listening.has_value(), "listener added");
  return seen;
}

// An error is neither true nor false: both this and is_not() return false for one, so a failed
// request cannot pass for an expected "no".
bool is(const std::expected<bool, std::string>& value) {
  return value && *value;
}
bool is_not(const std::expected<bool, std::string>& value) {
  return value && !*value;
}

// Runs as one long sequence in which later steps rely on earlier ones: `main` stays open
// throughout, and the last checks count on the other two windows being closed.
void window_ops(Fixture& fx) {
  fx.http->page("/blank.html", "<!doctype html><title>blank</title><p>blank");
  auto main = fx.open("main", WindowUrl::external(fx.base() + "/blank.html"));
  auto seen = record_events(fx, main);
  fx.check(fx.wait_until([&] { return is(main.is_visible()); }), "visible");
  fx.check(fx.wait_until([&] { return is(main.is_focused()); }), "focused at creation");

  fx.check(main.set_size({700, 500}).has_value(), "set_size");
  // The size is read back only after the event has come, because a request that returned without
  // an error does not show that the window manager has already applied it.
  fx.check(fx.wait_until([&] { return seen->resized_to(700, 500); }),
           "Resized event with the new inner size");
  auto size = main.inner_size();
  fx.check(size && size->width == 700 && size->height == 500, "inner_size after set_size");

  fx.check(main.maximize().has_value(), "maximize");
  fx.check(fx.wait_until([&] { return is(main.is_maximized()); }), "maximized");
  fx.check(fx.wait_until([&] { return seen->resized_wider_than(700); }), "maximizing resized the window");
  fx.check(main.unmaximize().has_value(), "unmaximize");
  fx.check(fx.wait_until([&] { return is_not(main.is_maximized()); }), "unmaximized");

  fx.check(main.set_fullscreen(Switch::On).has_value(), "fullscreen on");
  fx.check(fx.wait_until([&] { return is(main.is_fullscreen()); }), "fullscreen");
  fx.check(main.set_fullscreen(Switch::Off).has_value(), "fullscreen off");
  fx.check(fx.wait_until([&] { return is_not(main.is_fullscreen()); }), "not fullscreen");

  // Unlike the maximized and fullscreen states, decorations are read straight after the request,
  // without polling, so the getter has to show the new value as soon as the setter has returned.
  fx.check(main.set_decorations(Switch::Off).has_value(), "decorations off");
  fx.check(is_not(main.is_decorated()), "undecorated");
  fx.check(main.set_decorations(Switch::On).has_value(), "decorations on");
  fx.check(is(main.is_decorated()), "decorated");

  fx.check(main.set_title("renamed").has_value(), "set_title");
  fx.check_eq(main.title().value_or("?"), "renamed", "title");

  // Focus moves to a new window and back.
  const auto mark = seen->size();
  // The mark was taken just before this window opens. Without it, focus events recorded earlier
  // for `main` could satisfy the two checks that search from it.
  auto second = fx.open("second", WindowUrl::external(fx.base() + "/blank.html"));
  auto second_seen = record_events(fx, second);
  fx.check(fx.wait_until([&] { return seen->has(WindowEventKind::FocusLost, mark); }), "main lost the focus");
  fx.check(fx.wait_until([&] { return is(second.is_focused()); }), "second has the focus");
  fx.check(main.set_focus().has_value(), "set_focus");
  fx.check(fx.wait_until([&] { return seen->has(WindowEventKind::FocusGained, mark); }),
           "main gained the focus");
  fx.check(fx.wait_until([&] { return second_seen->has(WindowEventKind::FocusLost); }),
           "second lost the focus");

  // Created without the focus (and hidden): the focus stays where it is.
  WindowSettings quiet;
  quiet.label = "quiet";
  quiet.url = WindowUrl::external(fx.base() + "/blank.html");
  quiet.focused = false;
  quiet.visible = false;
  // `quiet` is passed as a copy or reference and not moved, and the result is tested before use,
  // so a failed creation is reported once and the rest of the scenario goes on.
  auto third = fx.app.create_window(quiet);
  fx.check(third.has_value(), "window without focus created");
  if (third) {
    fx.check(is_not(third->is_visible()), "created hidden");
    fx.check(third->show().has_value(), "show");
    fx.check(fx.wait_until([&] { return is(third->is_visible()); }), "shown");
    // That something does not happen cannot be polled for: the first look would succeed before the
    // window manager had a chance to hand over the focus. Hence a fixed pause before the two focus
    // checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the window manager place it
    fx.check(is_not(third->is_focused()), "a window created without the focus did not take it");
    fx.check(is(main.is_focused()), "main kept the focus");
    fx.check(third->close().has_value(), "close the quiet window");
  }

  // Maximizing and fullscreen may already have moved the window, so only a Moved event recorded
  // after this point counts.
  const auto before_center = seen->size();
  fx.check(main.set_size({400, 300}).has_value(), "smaller");
  fx.check(main.center().has_value(), "center");
  fx.check(fx.wait_until([&] { return seen->has(WindowEventKind::Moved, before_center); }),
           "centring moved the window");
  fx.check(main.hide().has_value(), "hide");
  fx.check(is_not(main.is_visible()), "hidden");
  // A request built by hand, with an empty resolver since nobody waits for its answer. It is made
  // while `main` is hidden, to show that finding the caller's window does not depend on
  // visibility.
  InvokeRequest probe{"probe", Json::object(), main, Resolver(), {}};
  fx.check(probe.webview_window().has_value(), "a hidden window is still the caller's window");
  fx.check(main.show().has_value(), "show");

  // Closing: the window goes, its label is free, its handle fails.
  fx.check(second.close().has_value(), "close");
  fx.check(fx.wait_until([&] { return second_seen->has(WindowEventKind::Destroyed); }), "Destroyed event");
  // Needs no wait: once Destroyed is in the record, a CloseRequested that came earlier is there
  // too. The check is for its presence and does not compare positions.
  fx.check(second_seen->has(WindowEventKind::CloseRequested), "CloseRequested event before it");
  fx.check(!fx.app.get_webview_window("second"), "label gone from the registry");
  // The handle outlives its window. A request through it has to come back with an error, and the
  // exact text is part of what is checked.
  auto after = second.set_size({100, 100});
  fx.check(!after && after.error() == "window not found", "a closed window's requests fail");
  fx.check_eq(fx.app.webview_windows().size(), 1u, "one window left");
  // `main` is still open, so its label is taken and creation has to fail.
  WindowSettings again;
  again.label = "main";
  fx.check(!fx.app.create_window(again).has_value(), "a label is unique");
  fx.finish();
}

// A first address settled late: asked once, on the main thread, before the
// window's first load and before it shows; a throw keeps the given address.
void settle_url(Fixture& fx) {
  // Builds a page that posts its own name back to the test server, so the report shows which
  // address was really loaded. The key goes into the script unquoted and so has to be a valid
  // JavaScript identifier.
  const auto reporting = [](const std::string& key, const std::string& value) {
    return "<!doctype html><script>fetch('/__report', {method: 'POST', body: JSON.stringify({" + key + ": '" +
           value + "'})});</script>";
  };
  // Both pages report under the same key, "late", so the value alone tells them apart.
  fx.http->page("/given.html", reporting("late", "given"));
  fx.http->page("/settled.html", reporting("late", "settled"));
  fx.http->page("/kept.html", reporting("kept", "given"));

  // What the hook saw when it ran. `visible` starts as true so that a hook that never ran fails
  // the visibility check.
  struct AtTheHook {
    int calls = 0;
    std::size_t requests_before = 0;
    bool visible = true;
  };
  auto at = std::make_shared<AtTheHook>();
  WindowSettings late;
  late.label = "late";
  late.url = WindowUrl::external(fx.base() + "/given.html");
  late.settle_url = [&fx, at] {
    ++at->calls;
    at->requests_before = fx.http->requests().size();  // the page server lives on the main thread
    auto window = fx.app.get_webview_window("late");
    // A window missing from the registry counts as visible and fails the later check, so the label
    // must already be registered when the hook runs.
    at->visible = !window || is(window->is_visible());
    return WindowUrl::external(fx.base() + "/settled.html");
  };
  fx.check(fx.app.create_window(std::move(late)).has_value(), "window with a late address created");
  // Waiting for the report comes first: the settled page can load only after the hook has returned
  // its address, so the fields of `at` are filled in by the time they are read.
  fx.check_eq(fx.wait_report("late").value_or("none"), "settled",
              "the first load went to the settled address");
  fx.check_eq(at->calls, 1, "asked once");
  fx.check_eq(at->requests_before, 0u, "nothing was loaded before it was asked");
  fx.check(!at->visible, "the window was not shown before it was asked");

  WindowSettings kept;
  kept.label = "kept";
  kept.url = WindowUrl::external(fx.base() + "/kept.html");
  // The return type is spelled out because a lambda whose body only throws would be deduced to
  // return void.
  kept.settle_url = []() -> WindowUrl { throw std::runtime_error("no address after all"); };
  fx.check(fx.app.create_window(std::move(kept)).has_value(), "window with a throwing hook created");
  // This window reports under its own key, so the first window's report cannot be mistaken for it.
  fx.check_eq(fx.wait_report("kept").value_or("none"), "given", "a throw keeps the given address");
  fx.finish();
}

}  // namespace

void add_window_scenarios(ScenarioTable& table) {
  table["window_ops"].script = window_ops;
  table["settle_url"].script = settle_url;
}

}  // namespace tavro::webview::e2e
