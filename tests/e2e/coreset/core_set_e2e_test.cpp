// The core command set driven from real pages: window "main" walks every
// group, window "aux" holds resources and is closed, window "limits" pushes
// the bounds once "main" is done, window "other" is not named by the
// permission set. The application runs once; each test then judges one
// group's answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <tavro/webview/app.hpp>
#include <tavro/webview/core_commands.hpp>
#include <tavro/webview/global_script.hpp>
#include <tavro/webview/invoke.hpp>
#include <thread>

#include "src/webview/core/limits.hpp"
#include "src/webview/core/menu_resource.hpp"
#include "src/webview/core/resource_budget.hpp"
#include "src/webview/core/resource_table.hpp"
#include "src/webview/core/tray_host.hpp"

extern char** environ;

namespace tavro::e2e {
// The pages come compressed with Brotli and go into the asset table as they are; nothing here
// unpacks them.
std::string_view main_page_brotli();
std::string_view aux_page_brotli();
std::string_view other_page_brotli();
std::string_view limits_page_brotli();
std::string_view calls_script_brotli();
}  // namespace tavro::e2e

namespace {

using tavro::webview::Json;
namespace wv = tavro::webview;
namespace core = tavro::webview::core;

// Filled while the application runs and only read by the tests afterwards. A null answer means
// that window has not reported yet, which is what finish_if_done checks, so a report must never be
// stored as null.
struct Outcome {
  Json main, aux, other, limits;
  std::size_t aux_held_before_close = 0;
  std::size_t aux_held_after_close = 0;
  // Empty when the application could run; otherwise the reason, which makes the set-up of each
  // test fail.
  std::string failure;
};
Outcome g_outcome;
// Stays at -1 until a tray is started. The clean-up must check for a positive value, because kill
// with -1 signals every process the user may signal.
pid_t g_tray = -1;
std::string g_image_path;
Json g_paths;  // the files the limits page loads
std::filesystem::path g_scratch;
int g_socket = -1;

wv::Asset asset(std::string_view brotli, const char* type = "text/html") {
  return {type, std::vector<std::uint8_t>(brotli.begin(), brotli.end())};
}

// Builds the application's identity, pages and permissions. The tests compare against the name,
// version and identifier set here, so a change must be made in both places. Window "other" is left
// out of the core grants on purpose: its calls have to be refused.
wv::AppContext context() {
  wv::AppContext ctx;
  ctx.config.product_name = "Core Set Test";
  ctx.config.version = "2.3.4";
  ctx.config.identifier = "io.tavro.test.coreset";
  ctx.assets["/index.html"] = asset(tavro::e2e::main_page_brotli());
  ctx.assets["/aux.html"] = asset(tavro::e2e::aux_page_brotli());
  ctx.assets["/other.html"] = asset(tavro::e2e::other_page_brotli());
  ctx.assets["/limits.html"] = asset(tavro::e2e::limits_page_brotli());
  ctx.assets["/calls.js"] = asset(tavro::e2e::calls_script_brotli(), "text/javascript");
  ctx.global_scripts.push_back(std::string(wv::global_interface_script()));
  wv::Grant local;
  local.page = wv::PageKind::Local;
  local.windows = {"main", "aux", "limits"};
  for (const auto& name : wv::core_command_names()) ctx.permissions.grants[name] = {local};
  for (const char* name : {"test.start_tray", "test.counts", "test.image_path", "test.paths", "test.limits",
                           "test.hold_workers", "test.release_workers"})
    ctx.permissions.grants[name] = {local};
  // Copied from the local grant and then widened to every window label, still for local pages
  // only. Without it "other" could not report, and the application would wait for its answer.
  wv::Grant anyone = local;
  anyone.windows = {"*"};
  ctx.permissions.grants["test.done"] = {anyone};
  return ctx;
}

// A system tray for the tray group; the page asks for it once it has seen
// that without one, making a tray icon fails.
std::expected<void, std::string> start_tray() {
  // posix_spawnp wants pointers to non-const characters, hence the cast further down, and the null
  // pointer marks the end of the list.
  const char* argv[] = {"trayer", "--expand", "false", "--widthtype", "pixel", "--width", "64", nullptr};
  if (posix_spawnp(&g_tray, "trayer", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return std::unexpected(std::string("trayer could not be started"));
  // 1200 rounds of 50 ms make a limit of 60 seconds, during which the calling thread is blocked.
  for (int i = 0; i < 1200; ++i) {  // a hang guard: a loaded machine starts it slowly
    // A successful spawn says only that the process exists. Icons can be made once it owns the
    // tray selection, so that is what is polled.
    if (tavro::webview::core::tray_host_running()) return {};
    g_usleep(50'000);
  }
  // The process id stays in g_tray, so the clean-up still ends a trayer that never became ready.
  return std::unexpected(std::string("trayer did not take the tray selection"));
}

// Keeps every worker of the run time waiting until released, so that work
// queued for a worker meanwhile waits for certain, however fast it would be.
class WorkerHold {
 public:
  void hold(wv::AppHandle& app) {
    {
      // The flag is set before any task is queued; a task that ran first would find nothing held
      // and leave its worker free. The lock is dropped before spawning, so tasks can start waiting
      // at once.
      std::lock_guard guard(m_lock);
      m_held = true;
    }
    // More than the run time has workers: each takes one until released.
    const unsigned tasks = 2 * std::max(2u, std::thread::hardware_concurrency()) + 8;
    // With 8 hardware threads this queues 2 * 8 + 8 = 24 tasks. Where the thread count is unknown
    // and reported as 0, the lower bound of 2 gives 12.
    for (unsigned i = 0; i < tasks; ++i)
      app.runtime().spawn([this] {
        std::unique_lock guard(m_lock);
        // The condition is checked before sleeping and after each wake-up. A task that starts only
        // after the release therefore returns at once, and a spurious wake-up does not free a
        // worker early.
        m_released.wait(guard, [this] { return !m_held; });
      });
  }
  // Does no harm when nothing is held, so it may be called again as part of the clean-up.
  void release() {
    {
      std::lock_guard guard(m_lock);
      m_held = false;
    }
    m_released.notify_all();
  }

 private:
  // Guards m_held, which the caller of hold and release shares with the waiting workers.
  std::mutex m_lock;
  std::condition_variable m_released;
  bool m_held = false;
};
// The queued tasks keep a pointer to this object, so it has to outlive them and cannot be local to
// a call.
WorkerHold g_workers;

// Called after every final report and again once "aux" is destroyed, so the windows may finish in
// any order. It ends the application only when all four answers are in and "aux" is gone; until
// then it does nothing.
void finish_if_done(wv::AppHandle& app) {
  if (g_outcome.main.is_null() || g_outcome.other.is_null() || g_outcome.aux.is_null() ||
      g_outcome.limits.is_null())
    return;
  // The close is still under way. The Destroyed handler set up in handle calls this function again
  // afterwards.
  if (app.get_webview_window("aux")) return;
  // Has to be read before the exit, while the table shows the effect of closing this one window
  // and not of the whole application ending.
  g_outcome.aux_held_after_close = tavro::webview::core::resource_table().held_by("aux");
  app.exit(0);
}

// Answers the test's own commands. Returning true means the request was dealt with here, and false
// that the name is not one of these. Only test.done changes the course of the run: it stores a
// window's results and starts what comes next.
bool handle(wv::InvokeRequest& request, wv::AppHandle& app) {
  if (request.name == "test.start_tray") {
    // Blocks until the tray is up or has failed, so a page that gets its answer can make an icon
    // straight away.
    auto started = start_tray();
    started ? request.resolver.resolve(nullptr) : request.resolver.reject(started.error());
    return true;
  }
  if (request.name == "test.image_path") {
    request.resolver.resolve(g_image_path);
    return true;
  }
  if (request.name == "test.paths") {
    request.resolver.resolve(g_paths);
    return true;
  }
  if (request.name == "test.limits") {
    // The page is told the same constants the tests compare with, so changing a bound does not
    // leave the two apart.
    request.resolver.resolve({{"image_pixels", core::kMaxImagePixels},
                              {"view_pixels", core::kMaxWebviewPixels},
                              {"objects", core::kMaxWebviewObjects},
                              {"image_jobs", core::kMaxImageJobs}});
    return true;
  }
  if (request.name == "test.hold_workers" || request.name == "test.release_workers") {
    request.name == "test.hold_workers" ? g_workers.hold(app) : g_workers.release();
    // Answers when the tasks have been queued, without waiting for workers to pick them up.
    request.resolver.resolve(nullptr);
    return true;
  }
  if (request.name == "test.counts") {
    // The budget is that of the calling web view, found by its label. The resource and widget
    // counts next to it are asked for without a label.
    const auto budget = core::resource_budget().use(request.webview.label());
    request.resolver.resolve({{"resources", tavro::webview::core::resource_table().live_count()},
                              {"widgets", tavro::webview::core::live_menu_widgets()},
                              {"charged", {budget.objects, budget.pixels}}});
    return true;
  }
  if (request.name != "test.done") return false;
  // The payload must have come as JSON; std::get throws for any other kind.
  const Json& report = std::get<Json>(request.payload);
  const std::string role = report.value("role", "");
  // Answered before the report is acted on, because for "aux" the window that is waiting for this
  // answer gets closed below.
  request.resolver.resolve(nullptr);
  if (role == "main") {
    g_outcome.main = report["results"];
    // Only now: main's counts and timings must not see what the limits page does.
    wv::WindowSettings settings;
    settings.label = "limits";
    settings.url = wv::WindowUrl::app("limits.html");
    settings.title = "Limits";
    settings.focused = false;
    // If the window cannot be made, its answer is filled in here as a script error. Otherwise the
    // answer would stay null and the application would never end by itself. The Limits tests then
    // fail with this reason.
    if (auto made = app.create_window(std::move(settings)); !made)
      g_outcome.limits = {{"script.error", {{"ok", false}, {"error", made.error()}}}};
  }
  if (role == "other") g_outcome.other = report["results"];
  if (role == "limits") g_outcome.limits = report["results"];
  if (role == "aux") {
    g_outcome.aux = report["results"];
    // Taken before the close, for comparison with the count finish_if_done takes after it.
    g_outcome.aux_held_before_close = tavro::webview::core::resource_table().held_by("aux");
    // The handler is attached before the close is asked for, so the Destroyed event cannot be
    // missed. It holds its own copy of the application handle, since the reference belongs to this
    // call.
    if (auto aux = app.get_webview_window("aux")) {
      (void)aux->on_window_event([app](const wv::WindowEvent& event) mutable {
        if (event.kind != wv::WindowEventKind::Destroyed) return;
        // After the layer's own clean-up of the destroyed view.
        app.run_on_main([app]() mutable { finish_if_done(app); });
      });
      (void)aux->close();
    }
  }
  // When "aux" is the last to report, this call usually finds the window still there and returns;
  // the deferred call then ends the run.
  finish_if_done(app);
  return true;
}

// A 3 x 2 PNG written for the from-path case.
std::string write_test_image() {
  // The process id in the name keeps runs that share the temporary directory apart.
  auto path = std::filesystem::temp_directory_path() / ("core-set-" + std::to_string(getpid()) + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
  // The colour is given as red, green, blue, alpha, so every pixel is opaque green.
  gdk_pixbuf_fill(pixbuf, 0x00ff00ff);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return path.string();
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table; it runs on 17 bytes
// only, so speed does not matter. Empty input gives 0.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header announces `width` x `height`, with the pixels of a 1 x 1
// image after it: only a reader that stops at the header refuses it for its size.
void write_announcing_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // The bytes are copied, because the buffer belongs to GLib and is freed on the next line.
  std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  // Signature (8), IHDR length (4), "IHDR" (4), width and height (8, big-endian), ..., CRC of type + data.
  for (int i = 0; i < 4; ++i) {
    // Highest byte first: a height of 4096, which is 0x1000, is written as 00 00 10 00.
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  // The sum covers the 4 bytes of the type and the 13 of the data, offsets 12 to 28, which puts
  // its own place at 29. It must follow the change of size: with the old sum a reader could refuse
  // the file as damaged instead of too large.
  const std::uint32_t crc = crc32(png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

// The limits page's files: ones that are no regular files (a reader that
// opens them as files waits for ever), files just within and just past the
// size bound (sparse: nothing is written), an image that announces one pixel
// too many, and a pattern image to copy back.
void write_limit_files() {
  // The same stem as the image from write_test_image, but without .png, so the directory and that
  // file do not collide.
  g_scratch = std::filesystem::temp_directory_path() / ("core-set-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_scratch);
  const auto fifo = g_scratch / "fifo", socket_path = g_scratch / "socket";
  mkfifo(fifo.c_str(), 0600);
  // Refusing this one takes a look at what the link leads to, not only at the link.
  std::filesystem::create_symlink(fifo, g_scratch / "link-to-fifo");
  // Close-on-exec keeps the trayer, started later, from inheriting the descriptor.
  g_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding is what creates the socket file; nothing ever listens on it.
  bind(g_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  for (auto [name, size] : {std::pair{"at-limit", core::kMaxImageFileBytes},
                            std::pair{"over-limit", core::kMaxImageFileBytes + 1}}) {
    // Creates the file with one zero byte, since resize_file needs one that exists. Growing it
    // adds only zeros, so the file at the limit passes the size check and is then refused as no
    // image.
    std::ofstream(g_scratch / name).put('\0');
    std::filesystem::resize_file(g_scratch / name, size);
  }
  // One column more than the whole columns of 4096 pixels that fit. Whatever the division leaves
  // over, the total is past the bound, by 4096 pixels at most.
  write_announcing_png(g_scratch / "too-many-pixels.png", core::kMaxImagePixels / 4096 + 1, 4096);
  // At 4 bytes a pixel this comes to 12 MiB of pixel data.
  const int width = 2048, height = 1536;
  GdkPixbuf* pattern = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guint8* pixels = gdk_pixbuf_get_pixels(pattern);
  // Rows may be padded, so a row's start is found with the stride and not with width * 4.
  const int stride = gdk_pixbuf_get_rowstride(pattern);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      guint8* p = pixels + y * stride + x * 4;
      // The value depends on both coordinates, so shifted or swapped rows and columns show. The
      // pixel at x = 300, y = 5 is 44, 5, 41, 255.
      p[0] = x & 255, p[1] = y & 255, p[2] = (x ^ y) & 255, p[3] = 255;
    }
  gdk_pixbuf_save(pattern, (g_scratch / "pattern.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(pattern);
  // The keys are what the page looks the files up by. The pattern's size goes along with its path.
  g_paths = {{"fifo", fifo.string()},
             {"socket", socket_path.string()},
             {"directory", g_scratch.string()},
             {"link_to_fifo", (g_scratch / "link-to-fifo").string()},
             {"at_limit", (g_scratch / "at-limit").string()},
             {"over_limit", (g_scratch / "over-limit").string()},
             {"too_many_pixels", (g_scratch / "too-many-pixels.png").string()},
             {"pattern", (g_scratch / "pattern.png").string()},
             {"pattern_width", width},
             {"pattern_height", height}};
}

// Runs the application from start to end and leaves the answers in g_outcome. An early return sets
// the failure text instead, and the tests report it.
void run_application() {
  if (!std::getenv("DISPLAY")) {
    g_outcome.failure = "no DISPLAY: run under tests/harness/with-harness";
    return;
  }
  // Both calls fill globals that the pages ask for through handle, so they must come before the
  // loop runs.
  g_image_path = write_test_image();
  write_limit_files();
  auto built = wv::Builder()
                   .invoke_handler(handle)
                   .setup([](wv::AppHandle& app) -> std::expected<void, std::string> {
                     for (auto [label, page, title] :
                          {std::tuple{"main", "index.html", "Core"}, std::tuple{"aux", "aux.html", "Aux"},
                           std::tuple{"other", "other.html", "Other"}}) {
                       wv::WindowSettings settings;
                       settings.label = label;
                       settings.url = wv::WindowUrl::app(page);
                       settings.title = title;
                       // Only "main" asks for the focus; the Windows test expects it to have it.
                       settings.focused = std::string(label) == "main";
                       auto made = app.create_window(std::move(settings));
                       // The first window that cannot be made ends the set-up, and its error
                       // becomes the failure of the build.
                       if (!made) return std::unexpected(made.error());
                     }
                     return {};
                   })
                   .build(context());
  if (!built) {
    g_outcome.failure = built.error();
    return;
  }
  // A hang guard only: the pages finish in seconds.
  g_timeout_add_seconds(
      240,
      [](gpointer) -> gboolean {
        g_outcome.failure = "pages did not report in time";
        std::abort();
      },
      nullptr);
  // Returns after finish_if_done has asked for the exit. The files, the socket and the tray must
  // last until then.
  built->run();
  // Covers a page that held the workers and failed before releasing them.
  g_workers.release();
  std::filesystem::remove(g_image_path);
  // Closing the descriptor leaves the socket's file in place; removing the directory takes it
  // away.
  if (g_socket >= 0) close(g_socket);
  std::filesystem::remove_all(g_scratch);
  if (g_tray > 0) {
    kill(g_tray, SIGTERM);
    // Collects the ended child, so that no zombie is left while the tests run.
    waitpid(g_tray, nullptr, 0);
  }
}

const Json& result(const Json& results, const std::string& key) {
  // Static, so that the reference returned stays valid. A key the page never recorded reads as a
  // failed call with a text of its own, which satisfies neither expect_value nor expect_error as
  // used here.
  static const Json missing = {{"ok", false}, {"error", "no answer recorded"}, {"value", nullptr}};
  auto found = results.find(key);
  return found == results.end() ? missing : *found;
}

// Gives null for a refused call or a missing key, so a type check on the result fails without a
// check of "ok" first.
Json value_of(const Json& results, const std::string& key) {
  return result(results, key).value("value", Json());
}

void expect_value(const Json& results, const std::string& key, const Json& expected) {
  const Json& r = result(results, key);
  // An answer without "ok" counts as failed here and as succeeded in expect_error, so a malformed
  // one fails both. The fatal check leaves only this helper; the test goes on with its next key.
  ASSERT_TRUE(r.value("ok", false)) << key << ": " << r.dump();
  EXPECT_EQ(r["value"], expected) << key;
}

void expect_error(const Json& results, const std::string& key, const std::string& text) {
  const Json& r = result(results, key);
  ASSERT_FALSE(r.value("ok", true)) << key << ": " << r.dump();
  EXPECT_EQ(r["error"], Json(text)) << key;
}

// Starts nothing itself: the run is over before the first test, and each test reads the stored
// answers. They must not change them, since the tests share them.
class CoreSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(g_outcome.failure, "");
    ASSERT_TRUE(g_outcome.main.is_object());
    // A script error in the page means later steps may have no answer, so it is shown instead of a
    // row of missing keys.
    ASSERT_FALSE(g_outcome.main.contains("script.error")) << g_outcome.main["script.error"].dump();
  }
  const Json& m = g_outcome.main;
};

TEST_F(CoreSet, Application) {
  expect_value(m, "app.name", "Core Set Test");
  expect_value(m, "app.version", "2.3.4");
  expect_value(m, "app.identifier", "io.tavro.test.coreset");
  // The version of the layer, not the 2.3.4 the application gives for itself.
  expect_value(m, "app.layer_version", "1.0.0");
  expect_value(m, "app.supports_multiple_windows", true);
  EXPECT_TRUE(result(m, "app.bundle_type").value("ok", false));
  EXPECT_TRUE(value_of(m, "app.register_listener").is_number_unsigned());
  expect_value(m, "app.remove_listener", nullptr);
}

TEST_F(CoreSet, Events) {
  expect_value(m, "event.emit", nullptr);
  expect_value(m, "event.emit_to", nullptr);
  expect_value(m, "event.emit_to_nobody", nullptr);
  // Both deliveries heard, and nothing after the listener went.
  expect_value(m, "event.heard", Json::array({Json{{"n", 1}}, Json{{"n", 2}}}));
  expect_error(m, "event.bad_name", "invalid event name");
}

TEST_F(CoreSet, Images) {
  expect_value(m, "image.new.size", (Json{{"width", 2}, {"height", 3}}));
  // 2 x 3 pixels of 4 bytes are 24 zeros, so a new image starts out fully transparent.
  expect_value(m, "image.new.rgba", Json(std::vector<int>(24, 0)));
  expect_error(m, "image.new.too_large", "invalid image size");
  expect_value(m, "image.from_bytes.rgba", Json::array({255, 0, 0, 255}));
  expect_value(m, "image.from_bytes.array.size", (Json{{"width", 1}, {"height", 1}}));
  expect_error(m, "image.from_bytes.garbage", "invalid image");
  // The size of the file made by write_test_image.
  expect_value(m, "image.from_path.size", (Json{{"width", 3}, {"height", 2}}));
  expect_error(m, "image.from_path.missing", "invalid image");
}

TEST_F(CoreSet, Resources) {
  expect_value(m, "resources.close", nullptr);
  expect_error(m, "resources.closed_size", "image not found");
  expect_error(m, "resources.close_again", "resource not found");
  const Json cycles = value_of(m, "resources.cycles");
  ASSERT_TRUE(cycles.is_object()) << result(m, "resources.cycles").dump();
  // Both sides are compared whole, so a difference in any one of the counts fails.
  EXPECT_EQ(cycles["after"], cycles["before"]) << "10,000 create/close cycles left objects behind";
}

TEST_F(CoreSet, ResourcesGoWithTheirWebView) {
  // The page's own count and the table's must agree before the close; otherwise the zero after it
  // would prove little.
  ASSERT_EQ(g_outcome.aux.value("held", 0), 52) << g_outcome.aux.dump();
  EXPECT_EQ(g_outcome.aux_held_before_close, 52u);
  EXPECT_EQ(g_outcome.aux_held_after_close, 0u);
}

// The limits page's answers, each a key of its results.
class Limits : public CoreSet {
 protected:
  // A fatal failure in the base returns only from the base, so these checks still run; gtest skips
  // the test body after either one.
  void SetUp() override {
    CoreSet::SetUp();
    ASSERT_TRUE(g_outcome.limits.is_object());
    ASSERT_FALSE(g_outcome.limits.contains("script.error")) << g_outcome.limits["script.error"].dump();
  }
  const Json& l = g_outcome.limits;
};

// A FIFO, a device, a socket or a directory is never opened as a file: today
// /dev/ptmx or a FIFO without a writer kept the main thread waiting for ever.
TEST_F(Limits, FilesThatAreNoRegularFilesAreRefusedAndTheLoopAnswers) {
  for (const char* key : {"file.ptmx", "file.fifo", "file.socket", "file.directory", "file.link_to_fifo"})
    expect_error(l, key, "image path is not a regular file");
  // A plain call made after the refused files, answered with the product name: the loop is not
  // stuck.
  expect_value(l, "file.then", "Core Set Test");
}

TEST_F(Limits, ImageFileSize) {
  expect_error(l, "file.at_limit", "invalid image");  // read whole, and no image
  expect_error(
      l, "file.over_limit",
      "image file is larger than the limit of " + std::to_string(core::kMaxImageFileBytes) + " bytes");
  // Repeats the arithmetic of write_limit_files, and the two must change together.
  expect_error(l, "file.too_many_pixels",
               "image of " + std::to_string(core::kMaxImagePixels / 4096 + 1) +
                   " x 4096 pixels is larger than the limit of " + std::to_string(core::kMaxImagePixels) +
                   " pixels");
}

TEST_F(Limits, PixelsOfOneImageAndOfAWebView) {
  // The width that fills the bound with 4096 rows. One row more, 4097, is then too much.
  const std::string side = std::to_string(core::kMaxImagePixels / 4096);
  EXPECT_TRUE(value_of(l, "image.at_limit").is_number_unsigned()) << result(l, "image.at_limit").dump();
  expect_error(l, "image.over_limit",
               "image of " + side + " x 4097 pixels is larger than the limit of " +
                   std::to_string(core::kMaxImagePixels) + " pixels");
  // With a remainder, whole images could not fill the view to its bound, and there would be room
  // left where the next check expects a refusal.
  ASSERT_EQ(core::kMaxWebviewPixels % core::kMaxImagePixels, 0u)
      << "the page fills the view with whole images";
  EXPECT_TRUE(value_of(l, "view_pixels.at_limit").is_number_unsigned())
      << result(l, "view_pixels.at_limit").dump();
  expect_error(l, "view_pixels.over_limit",
               "images of this web view would exceed the limit of " +
                   std::to_string(core::kMaxWebviewPixels) + " pixels");
  // Closing an image gives its pixels back to the view.
  EXPECT_TRUE(value_of(l, "view_pixels.after_close").is_number_unsigned())
      << result(l, "view_pixels.after_close").dump();
}

TEST_F(Limits, ObjectsOfAWebViewCountWhileTheyLive) {
  const std::string refused = "objects of this web view would exceed the limit of " +
                              std::to_string(core::kMaxWebviewObjects) +
                              " images, menus, menu items and tray icons";
  EXPECT_TRUE(value_of(l, "objects.at_limit").is_number_unsigned()) << result(l, "objects.at_limit").dump();
  expect_error(l, "objects.over_limit", refused);
  // Closed by the page but still in a menu: still there, still counted.
  expect_error(l, "objects.items_in_menu", refused);
  // Closing the menu is what lets go of the items it held, and there is room again.
  EXPECT_TRUE(value_of(l, "objects.after_menu_closed").is_number_unsigned())
      << result(l, "objects.after_menu_closed").dump();
}

TEST_F(Limits, ACopyWaitsOffTheMainThreadWhileOtherCallsAreAnswered) {
  // The name is answered ahead of the pixels, so the waiting copy does not hold up the other call.
  expect_value(l, "copy.order", Json::array({"name", "rgba"}));
  expect_value(l, "copy.pixels", "ok");
}

TEST_F(Limits, ImageJobsWaitingForAWebView) {
  const Json waiting = value_of(l, "copies.at_limit");
  // The size is checked first, because the loop below would pass on an empty answer.
  ASSERT_EQ(waiting.size(), core::kMaxImageJobs) << result(l, "copies.at_limit").dump();
  for (const Json& copy : waiting) EXPECT_EQ(copy, (Json{{"ok", true}, {"value", {0, 0, 0, 0}}}));
  expect_error(
      l, "copies.over_limit",
      "image jobs of this web view would exceed the limit of " + std::to_string(core::kMaxImageJobs));
  // Finished jobs no longer count, so a new copy is accepted.
  expect_value(l, "copies.after", Json::array({0, 0, 0, 0}));
}

TEST_F(CoreSet, Menus) {
  // Kept for later: the lists and removals below are compared with these ids.
  const Json open = value_of(m, "menu.item_new"), wrap = value_of(m, "menu.item_new.check"),
             sep = value_of(m, "menu.item_new.separator");
  ASSERT_TRUE(open.is_number_unsigned() && wrap.is_number_unsigned() && sep.is_number_unsigned())
      << result(m, "menu.item_new").dump() << result(m, "menu.item_new.check").dump()
      << result(m, "menu.item_new.separator").dump();
  expect_error(m, "menu.item_new.bad_kind", "invalid item kind");
  expect_value(m, "menu.append", nullptr);
  expect_error(m, "menu.append.twice", "item is already in a menu");
  expect_value(m, "menu.insert", nullptr);
  // The item is in a menu already, and that is the reason given, not the position.
  expect_error(m, "menu.insert.out_of_range", "item is already in a menu");
  expect_value(m, "menu.items", (Json::array({sep, open, wrap})));
  expect_value(m, "menu.get", wrap);
  expect_value(m, "menu.get.missing", nullptr);
  expect_value(m, "menu.text", "Open");
  expect_value(m, "menu.text.after", "Open\u2026");
  // Each plain key holds the state before a change and its .after key the state following it.
  expect_value(m, "menu.is_enabled", true);
  expect_value(m, "menu.is_enabled.after", false);
  expect_value(m, "menu.is_checked", true);
  expect_value(m, "menu.is_checked.after", false);
  expect_error(m, "menu.is_checked.not_check", "not a check item");
  expect_value(m, "menu.set_accelerator", nullptr);
  expect_error(m, "menu.set_accelerator.bad", "invalid accelerator");
  expect_value(m, "menu.set_icon", nullptr);
  expect_error(m, "menu.set_icon.missing", "image not found");
  expect_value(m, "menu.remove", true);
  // Names the check item as the one removed by position. As only "open" is left in the list below,
  // the removal before it took the separator.
  expect_value(m, "menu.remove_at", wrap);
  expect_value(m, "menu.items.after", Json::array({open}));
  expect_value(m, "menu.popup", nullptr);
  EXPECT_TRUE(value_of(m, "menu.new_default.copy").is_number_unsigned());
  expect_value(m, "menu.set_as_help_menu", nullptr);
  expect_value(m, "menu.set_as_windows_menu", nullptr);
  expect_value(m, "menu.set_as_window_menu", nullptr);
  expect_value(m, "menu.set_as_app_menu", nullptr);
  expect_error(m, "menu.popup.bar", "menu is a menu bar");
  expect_value(m, "menu.bar_took_room", true);
  expect_error(m, "menu.missing", "menu not found");
}

TEST_F(CoreSet, Paths) {
  expect_value(m, "path.join", "a/c/d");
  expect_value(m, "path.normalize", "/a/b");
  expect_value(m, "path.normalize.empty", ".");
  expect_value(m, "path.dirname", "/a/b");
  expect_value(m, "path.dirname.top", "/");
  expect_value(m, "path.extname", "gz");
  expect_value(m, "path.extname.dotfile", "");
  expect_value(m, "path.basename", "c.txt");
  expect_value(m, "path.is_absolute", true);
  expect_value(m, "path.is_absolute.relative", false);
  expect_value(m, "path.resolve", "/tmp/y");
  // Asked from GLib when the test runs, so the expected value fits whichever user runs it.
  expect_value(m, "path.resolve_directory.home", g_get_home_dir());
  // The last part is the identifier set in context().
  expect_value(m, "path.resolve_directory.app_config",
               std::string(g_get_user_config_dir()) + "/io.tavro.test.coreset");
  expect_error(m, "path.resolve_directory.unknown", "unknown directory nope");
  expect_error(m, "path.bad_args", "invalid paths");
}

TEST_F(CoreSet, Tray) {
  // Recorded before the page asks for a tray, so the display must not have one running already.
  expect_error(m, "tray.new.no_host", "no system tray is running");
  const Json& made = result(m, "tray.new");
  ASSERT_TRUE(made.value("ok", false)) << made.dump();
  EXPECT_EQ(made["value"]["id"], "t1");
  expect_error(m, "tray.new.duplicate", "tray icon id already in use");
  // Looking the icon up by its id has to give the same resource id that creating it returned.
  expect_value(m, "tray.get_by_id", made["value"]["rid"]);
  for (const char* key :
       {"tray.set_icon", "tray.set_icon_as_template", "tray.set_menu", "tray.set_tooltip", "tray.set_title",
        "tray.set_visible", "tray.set_temp_dir_path", "tray.set_show_menu_on_left_click"})
    expect_value(m, key, nullptr);
  expect_error(m, "tray.set_menu.bar", "menu is a menu bar");
  expect_value(m, "tray.is_visible", true);
  expect_value(m, "tray.is_visible.after", false);
  expect_error(m, "tray.set_temp_dir_path.relative", "invalid path");
  expect_value(m, "tray.remove_by_id", true);
  expect_value(m, "tray.get_by_id.after", nullptr);
  expect_error(m, "tray.set_title.after", "tray icon not found");
}

TEST_F(CoreSet, WebViews) {
  const Json list = value_of(m, "webview.list");
  ASSERT_TRUE(list.is_array());
  bool found_main = false;
  for (const Json& view : list)
    if (view["label"] == "main") found_main = view["url"] == "tavro://localhost/index.html";
  EXPECT_TRUE(found_main) << list.dump();
  EXPECT_TRUE(value_of(m, "webview.position").contains("x"));
  EXPECT_GT(value_of(m, "webview.size").value("width", 0), 0);
  expect_error(m, "webview.size.other", "webview not found");
  // The answer is the state after the toggle: open the first time, closed the second.
  expect_value(m, "webview.toggle_devtools", true);
  expect_value(m, "webview.toggle_devtools.again", false);
}

TEST_F(CoreSet, Windows) {
  expect_value(m, "window.title", "Core");
  expect_value(m, "window.title.other", "Other");
  expect_error(m, "window.title.missing", "window not found");
  // Holds on a display without scaling, which the tests need to run on.
  expect_value(m, "window.scale_factor", 1);
  for (const char* key : {"window.is_fullscreen", "window.is_minimized", "window.is_always_on_top"})
    expect_value(m, key, false);
  for (const char* key :
       {"window.is_decorated", "window.is_resizable", "window.is_maximizable", "window.is_minimizable",
        "window.is_closable", "window.is_visible", "window.is_enabled", "window.is_focused"})
    expect_value(m, key, true);
  expect_value(m, "window.is_maximized", false);
  expect_value(m, "window.maximized_after_toggle", true);
  expect_value(m, "window.unmaximized_after_toggle", true);
  const Json labels = value_of(m, "window.list");
  EXPECT_NE(std::find(labels.begin(), labels.end(), Json("main")), labels.end()) << labels.dump();
  EXPECT_GT(value_of(m, "window.inner_size").value("width", 0), 0);
  // The outer size includes the window's frame; the two are equal where there is none.
  EXPECT_GE(value_of(m, "window.outer_size").value("width", 0),
            value_of(m, "window.inner_size").value("width", 0));
  EXPECT_TRUE(value_of(m, "window.inner_position").contains("x"));
  EXPECT_TRUE(value_of(m, "window.outer_position").contains("y"));
  EXPECT_TRUE(value_of(m, "window.current_monitor").contains("size"));
  EXPECT_TRUE(value_of(m, "window.primary_monitor").contains("work_area"));
  EXPECT_GE(value_of(m, "window.available_monitors").size(), 1u);
  EXPECT_TRUE(value_of(m, "window.monitor_from_point").is_object());
  expect_value(m, "window.monitor_from_point.outside", nullptr);
  EXPECT_TRUE(value_of(m, "window.cursor_position").contains("x"));
  const Json theme = value_of(m, "window.theme");
  // Either is right, as the theme depends on the desktop the tests run on.
  EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
  EXPECT_TRUE(value_of(m, "window.x11_window_id").is_number_unsigned());
  // getenv cannot give null here: without DISPLAY the run records a failure, and the set-up stops
  // the test before its body.
  EXPECT_EQ(value_of(m, "window.x11_display"), std::getenv("DISPLAY"));
}

// The page of "other" is local like the rest, so only its window label can be the reason for the
// refusal. Joining paths touches no window and is refused all the same.
TEST_F(CoreSet, RefusedOutsideTheNamedWindows) {
  ASSERT_TRUE(g_outcome.other.is_object());
  for (const char* name :
       {"core.window.title", "core.app.name", "core.window.toggle_maximize", "core.path.join"})
    expect_error(g_outcome.other, name, std::string("Command ") + name + " not allowed by ACL");
}

}  // namespace

// The application must run to its end before the tests, which only read what it left behind. A
// failed run does not stop the program here: the fixtures report the reason, and the exit status
// comes from gtest.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests without running the application.
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]).starts_with("--gtest_list_tests");
  if (!listing) run_application();
  return RUN_ALL_TESTS();
}
