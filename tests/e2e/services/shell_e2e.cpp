#include "shell_e2e.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace tavro::e2e_services {
namespace {

std::string pki_dir() {
  if (const char* dir = std::getenv("TAVRO_TEST_PKI_DIR"); dir && *dir) return dir;
  return TAVRO_TEST_PKI_DIR;
}

fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Response {
  long status = 0;
  std::string body;
  std::string error;
};

Response https_request(const std::string& method, const std::string& url, const std::string& body) {
  Response response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string ca = pki_dir() + "/ca.pem";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 150L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
  if (method == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    response.error = curl_easy_strerror(code);
    return response;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string escape_query(const std::string& text) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  char* escaped = curl_easy_escape(curl.get(), text.c_str(), static_cast<int>(text.size()));
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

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

// The shells that ShellProcess objects own; Descendants leaves them to their owners.
std::set<pid_t>& owned_shells() {
  static std::set<pid_t> pids;
  return pids;
}

}  // namespace

std::string harness_missing() {
  if (!std::getenv("DISPLAY")) return "no DISPLAY: run under tests/harness/with-harness";
  if (!fs::exists(pki_dir() + "/ca.pem")) return "no test CA in " + pki_dir();
  Response health = https_request("GET", std::string(platform_origin) + "/__double/health", "");
  if (health.status != 200) return "the platform double does not answer: " + health.error;
  if (!fs::exists(TAVRO_BINARY_DIR "/src/app/tavro-shell-testbed")) return "the testbed binary is not built";
  return "";
}

std::string unique_prefix() {
  return "svc" + std::to_string(::getpid());
}

Json DoubleClient::call(const std::string& method, const std::string& path, const std::string& body) {
  Response response = https_request(method, std::string(platform_origin) + path, body);
  if (response.status != 200)
    throw std::runtime_error("double " + method + " " + path + ": " + std::to_string(response.status) + " " +
                             response.error + " " + response.body);
  return Json::parse(response.body);
}

void DoubleClient::add_page(const std::string& path, const std::string& body,
                            const std::vector<Header>& headers) {
  Json list = Json::array();
  for (const auto& header : headers) list.push_back(Json::array({header.name, header.value}));
  Json page = {{"path", path}, {"body", body}, {"headers", list}};
  call("POST", "/__double/pages", page.dump());
}

std::vector<Json> DoubleClient::reports(const std::string& key, std::size_t count,
                                        std::chrono::milliseconds timeout) {
  Json answer = call("GET", "/__double/reports?key=" + escape_query(key) + "&count=" + std::to_string(count) +
                                "&timeout_ms=" + std::to_string(timeout.count()));
  std::vector<Json> bodies;
  for (const auto& report : answer.at("reports")) bodies.push_back(report.at("body"));
  return bodies;
}

std::vector<Json> DoubleClient::reports_now(const std::string& key) {
  return reports(key, 0, 0ms);
}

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

ShellProcess::ShellProcess(const Options& options) : m_dir(make_temp_dir("tavro-e2e-shell")) {
  const std::string program = TAVRO_BINARY_DIR "/src/app/tavro-shell-testbed";
  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());

  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string item(*entry);
    auto eq = item.find('=');
    if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // The shared sign-in has its own tests; here it would only delay the window.
  env["TAVRO_SHARED_SIGNIN"] = "0";
  if (options.path_prefix) env["PATH"] = options.path_prefix->string() + ":" + env["PATH"];
  for (const auto& [name, value] : options.env) env[name] = value;

  std::vector<std::string> env_items;
  for (const auto& [name, value] : env) env_items.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& item : env_items) envp.push_back(item.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (m_dir / "output").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the testbed: " + std::string(std::strerror(rc)));
  owned_shells().insert(m_pid);
}

ShellProcess::~ShellProcess() {
  owned_shells().erase(m_pid);
  end_process(m_pid);
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

bool ShellProcess::running() {
  if (m_pid <= 0) return false;
  int status = 0;
  if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
    owned_shells().erase(m_pid);
    m_pid = -1;
    return false;
  }
  return true;
}

std::string ShellProcess::output() const {
  return read_file(m_dir / "output");
}

Descendants::Descendants() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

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
  // Children that are ShellProcess objects have been ended by their owners;
  // whatever is left was handed to us as an orphan.
  for (pid_t pid : children()) {
    if (!owned_shells().contains(pid)) end_process(pid);
  }
}

FakeSpeech::FakeSpeech(Install install) : m_dir(make_temp_dir("tavro-e2e-speech")) {
  if (install == Install::Yes) this->install();
}

FakeSpeech::~FakeSpeech() {
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

void FakeSpeech::install() {
  // Each run: its arguments, each ended by NUL, then a record separator.
  const std::string log = (m_dir / "calls").string();
  const fs::path program = m_dir / "spd-say";
  const fs::path staging = m_dir / ".spd-say";
  std::ofstream(staging) << "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done >> '" << log
                         << "'\nprintf '\\036' >> '" << log << "'\n";
  fs::permissions(staging, fs::perms::owner_all);
  fs::rename(staging, program);  // appears whole
}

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
  if (XGetWindowProperty(display().display, window, atom(name), 0, 1 << 20, False, type, &actual_type,
                         &format, &count, &after, &data) != Success)
    return items;
  if (data) {
    if (format == 32) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(longs[i]));
    } else if (format == 8) {
      for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(data[i]));
    }
    XFree(data);
  }
  return items;
}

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
    for (unsigned long extent : extents) info.decorated = info.decorated || extent > 0;
    info.active = !active.empty() && active[0] == id;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, id, &attributes)) {
      info.width = attributes.width;
      info.height = attributes.height;
      info.mapped = attributes.map_state == IsViewable;
      Window child;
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
