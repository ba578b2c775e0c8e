// The application's own life: setup hook failure, exit with a code from
// another thread, and requests after the loop has gone.
#include <gtk/gtk.h>

#include <thread>

#include "fixture.hpp"

namespace tavro::webview::e2e {

namespace {

struct Managed {
  int value = 0;
};

void with_icon(Fixture&, AppContext& context) {
  // Two by two pixels at four bytes each make the 16 bytes.
  context.default_window_icon = Icon{2, 2, std::vector<std::uint8_t>(16, 0xff)};
}

void exit_code(Fixture& fx) {
  // GTK is asked on the main thread and only the count comes back. g_list_free releases the list
  // alone, as the icons in it still belong to GTK.
  auto icons = fx.app.run_on_main_sync([] {
    GList* list = gtk_window_get_default_icon_list();
    const guint length = g_list_length(list);
    g_list_free(list);
    return length;
  });
  fx.check(icons && *icons == 1, "the default window icon is set");
  fx.app.manage(std::make_shared<Managed>(Managed{7}));
  auto managed = fx.app.state<Managed>();
  fx.check(managed && managed->value == 7, "managed state by type");
  fx.check(!fx.app.state<int>(), "no state of another type");
  fx.http->page("/blank.html", "<!doctype html><p>blank");
  fx.open("main", WindowUrl::external(fx.base() + "/blank.html"));
  auto on_main = fx.app.run_on_main_sync([] { return 5; });
  fx.check(on_main && *on_main == 5, "run_on_main_sync gives the result");
  // From a thread that is not the run time's, as the installer-exit thread does.
  std::thread([&fx] { fx.check(fx.app.exit(3), "exit request delivered"); }).join();
}

void exit_code_after(Fixture& fx, int code) {
  fx.check_eq(code, 3, "run() gives the exit code");
  fx.check(!fx.app.run_on_main([] {}), "no main-thread request after the loop");
  // The waiting calls are made from a second thread, as in the script. With no loop left to serve
  // them they must come back with an error instead of blocking, or the join below would never
  // return.
  std::thread([&fx] {
    auto late = fx.app.run_on_main_sync([] { return 1; });
    fx.check(!late && late.error() == "event loop is gone", "waiting request after the loop fails");
    WindowSettings late_window;
    late_window.label = "late";
    auto window = fx.app.create_window(late_window);
    fx.check(!window.has_value(), "no window after the loop");
  }).join();
}

// The last window closing ends the loop.
void last_window(Fixture& fx) {
  fx.http->page("/blank.html", "<!doctype html><p>blank");
  auto main = fx.open("main", WindowUrl::external(fx.base() + "/blank.html"));
  // Nothing else here asks for an exit: closing the only window has to end the loop by itself,
  // with code 0.
  fx.check(main.close().has_value(), "close");
}

void last_window_after(Fixture& fx, int code) {
  fx.check_eq(code, 0, "loop ended with the last window");
}

}  // namespace

void add_app_scenarios(ScenarioTable& table) {
  // configure works on the context, script drives the running application, and after_run gets the
  // code that run() gave.
  table["exit_code"].configure = with_icon;
  table["exit_code"].script = exit_code;
  table["exit_code"].after_run = exit_code_after;
  table["last_window"].script = last_window;
  table["last_window"].after_run = last_window_after;
}

}  // namespace tavro::webview::e2e
