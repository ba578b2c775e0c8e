#include "core_e2e.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tavro::e2e::core {
namespace fs = std::filesystem;

namespace {

// A file that does not exist reads as an empty string, so reg_calls gives an empty list before the
// first call.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One connection per query: the tests ask rarely and never share it.
struct Display {
  ::Display* d = XOpenDisplay(nullptr);
  ~Display() {
    if (d) XCloseDisplay(d);
  }
  // False lets the server create a name it does not know yet, so the result is usable without a
  // check for None.
  Atom atom(const char* name) const { return XInternAtom(d, name, False); }
  template <typename T>
  std::vector<T> property(Window w, const char* name, Atom type) const {
    // A property that is missing or has another type yields zero items, so callers see an empty
    // vector in both cases.
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    std::vector<T> out;
    if (XGetWindowProperty(d, w, atom(name), 0, 1 << 20, False, type, &actual, &format, &count, &rest,
                           &data) == Success &&
        data) {
      if (format == 32) {
        // Xlib delivers 32-bit items as an array of C longs, which take eight bytes each on 64-bit
        // Linux. Stepping through them as 32-bit integers would read wrong values.
        auto* items = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
      } else if (format == 8) {
        for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(data[i]));
      }
      XFree(data);
    }
    return out;
  }
};

}  // namespace

std::vector<WindowInfo> windows_of(pid_t pid) {
  Display x;
  std::vector<WindowInfo> out;
  if (!x.d) return out;
  Window root = DefaultRootWindow(x.d);
  // The window manager keeps this list on the root window, so a window it does not manage yet is
  // not found.
  for (Window w : x.property<Window>(root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto pids = x.property<unsigned long>(w, "_NET_WM_PID", XA_CARDINAL);
    // A window that states no process id cannot be assigned to the shell and is skipped.
    if (pids.empty() || static_cast<pid_t>(pids[0]) != pid) continue;
    WindowInfo info;
    info.id = w;
    auto name = x.property<char>(w, "_NET_WM_NAME", x.atom("UTF8_STRING"));
    info.title.assign(name.begin(), name.end());
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x.d, w, &attributes))
      info.width = attributes.width, info.height = attributes.height;
    // Either direction is enough: a window maximized only vertically is reported as maximized.
    for (Atom state : x.property<Atom>(w, "_NET_WM_STATE", XA_ATOM))
      if (state == x.atom("_NET_WM_STATE_MAXIMIZED_VERT") || state == x.atom("_NET_WM_STATE_MAXIMIZED_HORZ"))
        info.maximized = true;
    out.push_back(info);
  }
  return out;
}

void request_unmaximize(unsigned long id) {
  Display x;
  if (!x.d) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = x.atom("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // remove
  event.xclient.data.l[1] = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_VERT"));
  event.xclient.data.l[2] = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  event.xclient.data.l[3] = 1;  // from an application
  // Under EWMH such a request goes to the root window with these two masks, which is where the
  // window manager listens.
  XSendEvent(x.d, DefaultRootWindow(x.d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Sends the request without waiting for its effect, so a caller has to poll, for instance with
  // windows_when, before it checks the state.
  XFlush(x.d);
}

void request_size(unsigned long id, int width, int height) {
  Display x;
  if (!x.d) return;
  // This is a request as well: a window manager may adjust or refuse the size.
  XResizeWindow(x.d, id, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(x.d);
}

std::optional<unsigned> screen_pixel(int x_pos, int y_pos) {
  Display x;
  if (!x.d) return std::nullopt;
  // Reads the root window, so the result is whatever is visible at that point, whichever window it
  // belongs to. The position must lie on the screen, or the server answers with an error.
  XImage* image = XGetImage(x.d, DefaultRootWindow(x.d), x_pos, y_pos, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Keeps the 24 colour bits only, so a filled top byte does not disturb a comparison: 0xFF0B1220
  // becomes 0x0B1220.
  return static_cast<unsigned>(pixel & 0xFFFFFF);
}

// The order counts: the harness check returns before anything is touched, and the private network
// is entered before the double opens its port.
void CoreE2E::SetUp() {
  if (!inside_harness()) GTEST_FAIL() << "end-to-end tests run under the harness: tests/harness/with-harness";
  auto pki = ensure_test_pki();
  ASSERT_TRUE(pki) << pki.error();
  auto network = enter_private_network();
  ASSERT_TRUE(network) << network.error();
  m_scratch = std::make_unique<TempDir>();
  fs::create_directories(scratch() / "bin");
  const auto reg = scratch() / "bin" / "reg";
  const auto dir = scratch().string();
  // The environment is written under a temporary name and then moved, so reg_environment, which
  // waits for the final name, never reads half a file. Each argument is followed by a bar and each
  // call ends its line: `reg query X` is logged as query|X|.
  std::ofstream(reg) << "#!/bin/sh\n"
                     << "env > '" << dir << "/reg-env.tmp' && mv '" << dir << "/reg-env.tmp' '" << dir
                     << "/reg-env'\n"
                     << "printf '%s|' \"$@\" >> '" << dir << "/reg-calls'; echo >> '" << dir
                     << "/reg-calls'\n"
                     << "[ -f '" << dir << "/reg-output' ] && cat '" << dir << "/reg-output'\n"
                     << "exit 0\n";
  fs::permissions(reg, fs::perms::owner_all);
  start_double();
}

void CoreE2E::TearDown() {
  if (HasFailure() && m_shell)
    std::cerr << "shell stdout:\n" << m_shell->out() << "\nstderr:\n" << m_shell->err();
  // The shell goes first, while the double it talks to and the directory it works in still exist.
  m_shell.reset();
  m_double.reset();
  m_scratch.reset();
}

// The new double starts before the old one is released, so a test that wants the same port again
// calls stop_double first.
void CoreE2E::start_double(int port) {
  auto started = TestDouble::start(port);
  ASSERT_TRUE(started) << started.error();
  m_double = std::move(*started);
}

Child& CoreE2E::start_shell(std::vector<std::string> args, std::map<std::string, std::string> env,
                            std::vector<std::string> unset) {
  // Lets go of an earlier shell before the next one starts. The home directory is not emptied, so
  // what one shell stored there is still present for the next in the same test.
  m_shell.reset();
  const auto home = scratch() / "home";
  const auto runtime = scratch() / "runtime";
  fs::create_directories(home);
  // The XDG rules want the runtime directory open to its owner alone, while create_directories
  // leaves the mode to the umask.
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ChildOptions options;
  options.args = std::move(args);
  options.env_set = std::move(env);
  options.env_unset = std::move(unset);
  const char* path = std::getenv("PATH");
  options.env_set.try_emplace("PATH", (scratch() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  options.env_set.try_emplace("TAVRO_SHARED_SIGNIN", "0");
  options.env_set.try_emplace("HOME", home.string());
  options.env_set.try_emplace("XDG_RUNTIME_DIR", runtime.string());
  options.env_set.try_emplace("XDG_CONFIG_HOME", (home / ".config").string());
  options.env_set.try_emplace("XDG_DATA_HOME", (home / ".local/share").string());
  options.env_set.try_emplace("XDG_CACHE_HOME", (home / ".cache").string());
  if (!options.env_set.contains("LANG")) options.env_set["LANG"] = "en_US.UTF-8";
  // These variables take precedence over LANG. An inherited one would change the shell's language,
  // so they are removed unless the test set them.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
    if (!options.env_set.contains(name)) options.env_unset.push_back(name);
  std::filesystem::path program = testbed_binary();
  if (!m_launcher.empty()) {
    // Both insertions go to the front, so the later one ends up first: launcher {a, b} with
    // argument c runs a with b, the testbed, c.
    options.args.insert(options.args.begin(), program.string());
    options.args.insert(options.args.begin(), m_launcher.begin() + 1, m_launcher.end());
    program = m_launcher.front();
  }
  auto child = Child::start(program, options);
  if (!child) ADD_FAILURE() << child.error();
  m_shell = std::move(*child);
  return *m_shell;
}

// The script looks for this file on each call, so new text replaces the old from the next call on.
// Without the file it prints nothing.
void CoreE2E::set_reg_output(const std::string& text) {
  std::ofstream(scratch() / "reg-output") << text;
}

std::vector<std::string> CoreE2E::reg_calls() const {
  std::istringstream in(read_file(scratch() / "reg-calls"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until the script has run once or the guard ends; after a time-out the map is empty. Later
// calls replace the file, so it shows the most recent one found.
std::map<std::string, std::string> CoreE2E::reg_environment(std::chrono::milliseconds guard) const {
  auto deadline = std::chrono::steady_clock::now() + guard;
  while (!fs::exists(scratch() / "reg-env") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  std::map<std::string, std::string> env;
  std::istringstream in(read_file(scratch() / "reg-env"));
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign, so A=b=c gives the value b=c. Lines without one are
    // ignored.
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

// A time-out records a failure and returns null instead of ending the test. The message lists the
// requests the double received, which shows whether the page was fetched at all.
Json CoreE2E::report(const std::string& key, std::chrono::milliseconds guard, std::size_t count) {
  auto found = m_double->wait_report(key, guard, count);
  if (!found) {
    std::string seen;
    for (const auto& request : m_double->state().requests({}))
      seen += " " + request.method + " " + request.path;
    ADD_FAILURE() << "no report '" << key << "'; the double saw:" << seen;
    return Json();
  }
  return *found;
}

std::string page(const std::string& key, const std::string& body_js, const std::string& html) {
  return reporting_page(key, body_js, html, "load");
}

}  // namespace tavro::e2e::core
