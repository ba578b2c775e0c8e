#include "shell_e2e.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tavro::e2e_services {
namespace {

fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A file that does not exist reads as an empty string, so a speech log before the first run simply
// holds no calls.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Asks with SIGTERM, polls 50 times at 100 ms, about 5 s, then forces the end with SIGKILL.
// waitpid both detects the exit and reaps the process, so no zombie stays. The guard matters
// because kill() takes 0 or a negative pid as a whole group of processes.
void end_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

// The script goes in unescaped as a second script block, after the helpers and the error listener,
// so it can call them at once and its uncaught errors arrive as "page-error". report() tries
// sendBeacon first because a beacon outlives a page that navigates away; a refused or throwing
// beacon falls back to a keepalive fetch.
std::string test_page(const std::string& script, const std::string& head) {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>e2e</title>)" +
         head + R"(</head><body>
<script>
var Q = new URLSearchParams(location.search);
var K = Q.get('k') || 'nokey';
function report(key, value) {
  var body = JSON.stringify(value === undefined ? null : value);
  var url = '/__report?key=' + encodeURIComponent(K + '-' + key);
  try { if (navigator.sendBeacon(url, body)) return Promise.resolve(); } catch (e) {}
  return fetch(url, {method: 'POST', body: body, keepalive: true}).catch(function () {});
}
function errorText(e) { return typeof e === 'string' ? e : 'js: ' + String(e && e.message || e); }
async function call(name, args) {
  try {
    return {ok: true, value: await window.__TAVRO__.core.invoke(name, args)};
  } catch (e) {
    return {ok: false, error: errorText(e)};
  }
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
window.addEventListener('error', function (e) { report('page-error', String(e.message)); });
</script>
<script>
)" + script +
         R"(
</script>
</body></html>
)";
}

// As subreaper this process becomes the parent of descendants orphaned from now on, in place of
// init. Without that, children() would not find them and waitpid could not reap them.
Descendants::Descendants() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Direct children started by the test are listed too, not only adopted orphans. A process that
// ends during the scan has no readable status and is skipped.
std::vector<pid_t> Descendants::children() const {
  std::vector<pid_t> result;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        // "PPid:\t1234" becomes "\t1234", then "1234", and is compared as text with our own pid.
        std::string ppid = line.substr(5);
        ppid.erase(0, ppid.find_first_not_of(" \t"));
        if (ppid == self) result.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return result;
}

Descendants::~Descendants() {
  // Whatever is left was handed to us as an orphan.
  for (pid_t pid : children()) end_process(pid);
}

FakeSpeech::FakeSpeech(Install install) : m_dir(make_temp_dir("tavro-e2e-speech")) {
  // The parameter hides the method of the same name, hence this->.
  if (install == Install::Yes) this->install();
}

FakeSpeech::~FakeSpeech() {
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

void FakeSpeech::install() {
  // Each run: its arguments, each ended by NUL, then a record separator, put
  // together first and appended in one write. A speaking run is not waited
  // for, so it may still be writing when the next stop request runs: written
  // field by field, the two records would mix.
  const std::string log = (m_dir / "calls").string();
  const fs::path program = m_dir / "spd-say";
  const fs::path staging = m_dir / ".spd-say";
  std::ofstream(staging) << "#!/bin/sh\nrecord=\"$(mktemp '" << log << ".XXXXXX')\" || exit 1\n"
                         << "{ for a; do printf '%s\\0' \"$a\"; done; printf '\\036'; } > \"$record\"\n"
                         << "cat \"$record\" >> '" << log << "'\nrm -f \"$record\"\n";
  // Mode and content are complete before the rename, so a lookup on PATH never meets a
  // half-written or non-executable program.
  fs::permissions(staging, fs::perms::owner_all);
  fs::rename(staging, program);  // appears whole
}

// Splits the log at each 0x1E and each record at its NULs: "-l", NUL, NUL, "--", NUL, 0x1E gives
// "-l", an empty argument and "--". A tail without its separator is left for a later poll.
std::vector<std::vector<std::string>> FakeSpeech::calls() const {
  std::string all = read_file(m_dir / "calls");
  std::vector<std::vector<std::string>> result;
  std::size_t start = 0;
  while (true) {
    std::size_t end = all.find('\x1e', start);
    if (end == std::string::npos) break;
    std::vector<std::string> args;
    std::size_t field = start;
    while (field < end) {
      std::size_t nul = all.find('\0', field);
      if (nul == std::string::npos || nul > end) nul = end;
      args.push_back(all.substr(field, nul - field));
      field = nul + 1;
    }
    result.push_back(args);
    start = end + 1;
  }
  return result;
}

std::vector<std::vector<std::string>> FakeSpeech::wait_for_calls(std::size_t count,
                                                                 std::chrono::milliseconds timeout) const {
  return wait_until([this] { return calls(); }, [count](const auto& calls) { return calls.size() >= count; },
                    timeout);
}

namespace {

struct Display {
  ::Display* display = XOpenDisplay(nullptr);
  ~Display() {
    if (display) XCloseDisplay(display);
  }
};

// A failed open throws here, so callers can use the connection unchecked.
Display& display() {
  static Display shared;
  if (!shared.display) throw std::runtime_error("cannot open the X display");
  return shared;
}

Atom atom(const char* name) {
  return XInternAtom(display().display, name, False);
}

// The items of a window property, as longs (format 32) or bytes (format 8).
template <typename T>
std::vector<T> property(Window window, const char* name, Atom type) {
  Atom actual_type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<T> items;
  // A missing property, another type or a vanished window all give an empty vector.
  if (XGetWindowProperty(display().display, window, atom(name), 0, 1 << 20, False, type, &actual_type,
                         &format, &count, &after, &data) != Success)
    return items;
  if (data) {
    if (format == 32) {
      // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, not as 32-bit
      // integers.
      auto* longs = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(longs[i]));
    } else if (format == 8) {
      for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(data[i]));
    }
    XFree(data);
  }
  return items;
}

// Xlib's default handler exits the process. A window may close between being listed and being
// queried; with this handler that query just fails.
int ignore_x_errors(::Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

std::vector<WindowInfo> windows_of(pid_t pid) {
  ::Display* x = display().display;
  XSetErrorHandler(ignore_x_errors);
  XSync(x, False);
  Window root = DefaultRootWindow(x);
  auto active = property<unsigned long>(root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  std::vector<WindowInfo> result;
  for (unsigned long id : property<unsigned long>(root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto pids = property<unsigned long>(id, "_NET_WM_PID", XA_CARDINAL);
    // Windows that publish no pid are left out as well.
    if (pids.empty() || static_cast<pid_t>(pids[0]) != pid) continue;
    WindowInfo info;
    info.id = id;
    auto name = property<char>(id, "_NET_WM_NAME", atom("UTF8_STRING"));
    info.title.assign(name.begin(), name.end());
    for (unsigned long state : property<unsigned long>(id, "_NET_WM_STATE", XA_ATOM)) {
      if (state == atom("_NET_WM_STATE_FULLSCREEN")) info.fullscreen = true;
      if (state == atom("_NET_WM_STATE_MAXIMIZED_VERT")) info.maximized = true;
    }
    auto extents = property<unsigned long>(id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // One nonzero side is enough: 0, 0, 30, 0 counts as decorated.
    for (unsigned long extent : extents) info.decorated = info.decorated || extent > 0;
    info.active = !active.empty() && active[0] == id;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, id, &attributes)) {
      info.width = attributes.width;
      info.height = attributes.height;
      info.mapped = attributes.map_state == IsViewable;
      Window child;
      // attributes.x and y are relative to the parent, which may be the window manager's frame, so
      // the client's origin is translated to root coordinates.
      XTranslateCoordinates(x, id, root, 0, 0, &info.x, &info.y, &child);
    }
    result.push_back(info);
  }
  return result;
}

int screen_width() {
  return DisplayWidth(display().display, DefaultScreen(display().display));
}
int screen_height() {
  return DisplayHeight(display().display, DefaultScreen(display().display));
}

std::string describe(const std::vector<WindowInfo>& windows) {
  std::ostringstream out;
  for (const auto& w : windows) {
    out << "[" << w.id << " '" << w.title << "' " << w.width << "x" << w.height << "+" << w.x << "+" << w.y
        << (w.maximized ? " maximized" : "") << (w.fullscreen ? " fullscreen" : "")
        << (w.decorated ? " decorated" : "") << (w.active ? " active" : "") << (w.mapped ? " mapped" : "")
        << "] ";
  }
  return out.str();
}

}  // namespace tavro::e2e_services
