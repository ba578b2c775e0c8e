// Loading: the asset page at the local origin, failed loads with their error,
// clearing browsing data, and the extra CA of the testbed build.
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <thread>

#include "fixture.hpp"

namespace tavro::webview::e2e {

namespace {

// The helper is a plain script in the head, so it has run before scripts in `body` call report()
// or post().
std::string page(const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8><script src=\"/helper.js\"></script></head><body>" +
         body + "</body></html>";
}

Asset brotli_asset(const std::string& mime, const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // `size` goes in as the buffer's capacity and comes back as the compressed length, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return Asset{mime, std::move(out)};
}

// What the web view's failure signals told.
struct Failures {
  // The signal handlers write on the main thread while the scenario's worker reads, so both sides
  // take this lock. count() takes it too and must not be called with it held.
  std::mutex lock;
  std::vector<Json> failed;  // {uri, domain, code, message}
  int tls_errors = 0;
  std::size_t count() {
    std::lock_guard guard(lock);
    return failed.size();
  }
};

// Returns once both handlers are connected, so a navigation started afterwards can't fail unseen.
// It blocks on the main thread's work and belongs on the scenario's worker. The wait also keeps
// `attached` alive for the lambda, which holds it by reference.
void watch_failures(Fixture& fx, const WebviewWindow& window, const std::shared_ptr<Failures>& failures) {
  std::promise<void> attached;
  fx.check(window.with_webview([failures, &attached](WebKitWebView* view) {
    g_signal_connect_data(
        view, "load-failed",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) -> gboolean {
              // `data` is a heap copy of the shared pointer, one for each signal. It keeps the
              // record alive as long as the handler is connected, even after the scenario function
              // has returned; the closure's destroy callback deletes it.
              auto& f = **static_cast<std::shared_ptr<Failures>*>(data);
              std::lock_guard guard(f.lock);
              f.failed.push_back({{"uri", uri},
                                  {"domain", g_quark_to_string(error->domain)},
                                  {"code", error->code},
                                  {"message", error->message}});
              // FALSE leaves the signal unhandled, so watching a failure doesn't replace what else
              // reacts to it.
              return FALSE;
            }),
        new std::shared_ptr<Failures>(failures),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Failures>*>(data); },
        GConnectFlags{});
    g_signal_connect_data(
        view, "load-failed-with-tls-errors",
        G_CALLBACK(
            +[](WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) -> gboolean {
              auto& f = **static_cast<std::shared_ptr<Failures>*>(data);
              std::lock_guard guard(f.lock);
              // Counted apart from `failed`, so that a scenario can tell a refused certificate
              // from other load errors.
              ++f.tls_errors;
              return FALSE;
            }),
        new std::shared_ptr<Failures>(failures),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Failures>*>(data); },
        GConnectFlags{});
    attached.set_value();
  }),
           "with_webview queued");
  attached.get_future().wait();
}

// A loopback port that nobody listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one and getsockname() reads it back.
  // Closing the socket, which never listened, leaves a port that refuses connections.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A TCP front on loopback before `target`. It takes its first connection and
// never answers it, as a stalled server does. Every later one is joined to the
// target after `pause`: a load that comes for a connection still being opened
// takes it over before the server's certificate arrives.
class StallingFront {
 public:
  // The listener is ready before the constructor returns, so port() can go into an address at
  // once. When a socket call fails, port() stays 0 and no thread starts.
  StallingFront(int target, std::chrono::milliseconds pause) : m_target(target), m_pause(pause) {
    m_listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener.get(), 16) != 0 ||
        getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { accept_all(); });
  }
  ~StallingFront() {
    // Nobody reads the eventfd, so this single write keeps it readable and wakes the accepting
    // thread and all pumps, whichever poll they are in.
    std::uint64_t one = 1;
    (void)!write(m_stop.get(), &one, sizeof one);
    // The accepting thread is joined first because it appends to m_pumps; after that the list
    // can't change while it is walked.
    if (m_thread.joinable()) m_thread.join();
    for (auto& pump : m_pumps) pump.join();
  }
  int port() const { return m_port; }
  int connections() const { return m_connections.load(); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  // Waits for `fd` to be readable; false once the front stops.
  bool readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
    // The stop event wins: when a connection and the stop arrive together, the result is false and
    // the connection is not taken.
    return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }
  void accept_all() {
    // Held until the loop ends. Closing it earlier would show the client a broken connection in
    // place of a silent one.
    UniqueFd stalled;
    while (readable(m_listener.get())) {
      UniqueFd client(accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      // fetch_add() gives the count before adding: 0 for the first connection, which is kept
      // silent, then 1, 2 and so on for those that get a pump.
      if (m_connections.fetch_add(1) == 0) {
        stalled = std::move(client);
        continue;
      }
      // Each pump has a thread of its own, so the pause and the copying of one connection don't
      // hold up the next accept. The lambda is mutable because it moves the descriptor on to
      // join().
      m_pumps.emplace_back([this, client = std::move(client)]() mutable { join(std::move(client)); });
    }
  }
  // Copies bytes both ways without looking at them, so the TLS handshake runs between the client
  // and the real server, with that server's certificate. Returning closes the server side, and
  // `client` with it.
  void join(UniqueFd client) {
    pollfd stop{m_stop.get(), POLLIN, 0};
    // A sleep that the destructor can cut short: poll() gives 0 when the pause ran out
    // undisturbed, after 2000 ms for a pause of 2 s. Any other result ends the pump.
    if (poll(&stop, 1, static_cast<int>(m_pause.count())) != 0) return;
    UniqueFd server(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(m_target);
    if (connect(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    char buffer[16384];
    for (;;) {
      pollfd fds[3] = {{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
      if (poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) return;
      for (int side = 0; side < 2; ++side) {
        // Hang-ups and errors are read as well, since read() then gives the remaining bytes, or
        // the 0 or -1 that ends the pump.
        if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[side].fd, buffer, sizeof buffer);
        // `1 - side` is the opposite end: what is read from the client (0) goes to the server (1),
        // and the reverse. End of stream on either side ends both directions.
        if (n <= 0 || write(fds[1 - side].fd, buffer, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  int m_target;
  std::chrono::milliseconds m_pause;
  UniqueFd m_listener;
  UniqueFd m_stop{eventfd(0, EFD_CLOEXEC)};
  int m_port = 0;
  // Atomic because the scenario reads the count while the accepting thread adds to it.
  std::atomic<int> m_connections{0};
  std::thread m_thread;
  std::vector<std::thread> m_pumps;  // the accepting thread's only
};

void asset_configure(Fixture&, AppContext& context) {
  // The text is written as character entities, so the source stays ASCII, while the page must
  // report the decoded characters. asset_page() compares them with their UTF-8 bytes.
  context.assets["/index.html"] =
      brotli_asset("text/html", R"(<!doctype html><meta charset=utf-8><p id=t>caf&eacute; &#x2603;</p><script>
      window.__TAVRO__.core.invoke('test.report', {asset: {origin: location.origin, secure: isSecureContext,
                                                    text: document.getElementById('t').textContent}});
      </script>)");
  // Raw bytes that didn't go through brotli_asset(); asset_page() expects loading them to fail as
  // damaged.
  context.assets["/broken.html"] = Asset{"text/html", {1, 2, 3, 4}};
}

// The application's policy and prototype freezing, where it asks for them.
void policy_configure(Fixture&, AppContext& context) {
  context.config.content_security_policy = "default-src 'self'; script-src 'self'";
  context.config.freeze_prototype = true;
  // The inline script would leave a mark if it ran. The report comes from /app.js, which
  // `script-src 'self'` allows, so the result arrives whether or not the inline script was
  // blocked.
  context.assets["/index.html"] = brotli_asset("text/html", R"(<!doctype html><meta charset=utf-8>
      <script>window.__inlineRan = true;</script><script src="/app.js"></script>)");
  context.assets["/app.js"] = brotli_asset("text/javascript", R"(
      window.__TAVRO__.core.invoke('test.report', {policy: {inline: window.__inlineRan === true,
                                                     frozen: Object.isFrozen(Object.prototype)}});)");
}

void asset_policy(Fixture& fx) {
  fx.open("main", WindowUrl::app("index.html"));
  // A missing report is already recorded as a failure by wait_report(), so the script just skips
  // the details and still reaches finish().
  if (auto out = fx.wait_report("policy")) {
    fx.check_eq((*out)["inline"], false, "the policy kept the inline script from running");
    fx.check_eq((*out)["frozen"], true, "the object prototype is frozen");
  }
  fx.finish();
}

void asset_page(Fixture& fx) {
  auto window = fx.open("main", WindowUrl::app("index.html"));
  if (auto out = fx.wait_report("asset")) {
    fx.check_eq((*out)["origin"], "tavro://localhost", "asset page at the local origin");
    fx.check_eq((*out)["secure"], true, "the local origin is a secure context");
    // The é takes two bytes in UTF-8 and the snowman three; text cut short or decoded with another
    // charset would differ.
    fx.check_eq((*out)["text"], "caf\xc3\xa9 \xe2\x98\x83", "asset decompressed whole");
  }
  auto address = window.url();
  fx.check(address && *address == "tavro://localhost/index.html",
           "url() of the asset page: " + address.value_or("?"));

  auto failures = std::make_shared<Failures>();
  // Attached after the good page has loaded, so the record starts with the two loads below that
  // are meant to fail.
  watch_failures(fx, window, failures);
  fx.check(window.navigate("tavro://localhost/missing.html").has_value(), "navigate");
  // The first failure must be in before the next navigation starts. This keeps failed[0] the
  // missing asset and failed[1] the damaged one, and stops the second load from interrupting the
  // first.
  fx.check(fx.wait_until([&] { return failures->count() >= 1; }), "a missing asset fails its load");
  fx.check(window.navigate("tavro://localhost/broken.html").has_value(), "navigate");
  fx.check(fx.wait_until([&] { return failures->count() >= 2; }), "a damaged asset fails its load");
  {
    std::lock_guard guard(failures->lock);
    if (failures->failed.size() >= 2) {
      fx.check(failures->failed[0]["message"].get<std::string>().find("asset not found: /missing.html") !=
                   std::string::npos,
               "missing asset error: " + failures->failed[0].dump());
      fx.check(
          failures->failed[1]["message"].get<std::string>().find("asset is damaged") != std::string::npos,
          "damaged asset error: " + failures->failed[1].dump());
    }
  }
  fx.finish();
}

void load_failed(Fixture& fx) {
  fx.http->page("/blank.html", "<!doctype html><p>blank");
  auto window = fx.open("main", WindowUrl::external(fx.base() + "/blank.html"));
  auto failures = std::make_shared<Failures>();
  watch_failures(fx, window, failures);
  // Ends with "/" because the reported address is compared as text, and WebKit writes an address
  // without a path with that slash.
  const std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  fx.check(window.navigate(target).has_value(), "navigate");
  fx.check(fx.wait_until([&] { return failures->count() >= 1; }), "the failed load was reported");
  // The signal handler runs on the main thread and may still add entries, so the record is read
  // under its lock.
  std::lock_guard guard(failures->lock);
  if (!failures->failed.empty()) {
    const Json& f = failures->failed.front();
    fx.check_eq(f["uri"], target, "the failed address");
    fx.check_eq(f["domain"], g_quark_to_string(G_IO_ERROR), "error domain");
    fx.check_eq(f["code"], static_cast<int>(G_IO_ERROR_CONNECTION_REFUSED), "connection refused");
  }
  fx.finish();
}

// Clearing browsing data removes the cookie and the storage a page set.
void clear_data(Fixture& fx) {
  // The max-age makes this a cookie with a lifetime, not one that ends with the session.
  fx.http->page("/set.html", page(R"(<script>
      document.cookie = 'tv=1; max-age=3600; path=/';
      localStorage.setItem('k', 'v');
      report({set: document.cookie});
      </script>)"));
  fx.http->page("/get.html", page(R"(<script>
      report({get: {cookie: document.cookie, storage: localStorage.getItem('k')}});
      </script>)"));
  auto window = fx.open("main", WindowUrl::external(fx.base() + "/set.html"));
  fx.check_eq(fx.wait_report("set").value_or(Json()), "tv=1", "cookie set");
  fx.check(window.navigate(fx.base() + "/get.html").has_value(), "navigate");
  if (auto got = fx.wait_report("get"))
    fx.check_eq(*got, Json({{"cookie", "tv=1"}, {"storage", "v"}}),
                "cookie and storage kept before clearing");
  auto cleared = window.clear_all_browsing_data();
  fx.check(cleared.has_value(), "clear_all_browsing_data: " + (cleared ? std::string() : cleared.error()));
  // The server appends to its request list on the main thread, so the list is read there. The
  // count marks where the requests made after clearing begin.
  const auto before = fx.app.run_on_main_sync([&] { return fx.http->requests().size(); }).value_or(0);
  // The query makes the address differ from the earlier load. The server looks pages up by path
  // alone, so it still serves /get.html and records that path.
  fx.check(window.navigate(fx.base() + "/get.html?after").has_value(), "navigate");
  if (auto got = fx.wait_report("get"))
    fx.check_eq(*got, Json({{"cookie", ""}, {"storage", nullptr}}), "cookie and storage gone after clearing");
  auto last_cookie = fx.app.run_on_main_sync([&] {
    // "?" stays when no request for the page was seen, so a page that never reached the server
    // can't pass for one sent without a cookie.
    std::string cookie = "?";
    const auto& seen = fx.http->requests();
    for (std::size_t i = before; i < seen.size(); ++i)
      if (seen[i].path == "/get.html") cookie = seen[i].cookie;
    return cookie;
  });
  fx.check_eq(last_cookie.value_or("?"), "", "the server got no cookie after clearing");

  // On the main thread: clear and navigate at once, as a focus listener does.
  fx.check(window.navigate(fx.base() + "/set.html?again").has_value(), "navigate");
  fx.check_eq(fx.wait_report("set").value_or(Json()), "tv=1", "cookie set again");
  // Both calls are made in one task on the main thread, with no wait for a report between them. If
  // the navigation overtook the clearing, the page would still report tv=1.
  auto started = fx.app.run_on_main_sync([&] {
    const bool cleared = window.clear_all_browsing_data().has_value();
    return cleared && window.navigate(fx.base() + "/get.html?at-once").has_value();
  });
  fx.check(started && *started, "clear and navigate on the main thread");
  if (auto got = fx.wait_report("get"))
    fx.check_eq(*got, Json({{"cookie", ""}, {"storage", nullptr}}), "the navigation waited for the clearing");
  fx.finish();
}

std::vector<std::string> tls_pages(Fixture& fx) {
  // Only this host at the HTTPS server's port is added. The frame's host is not, which is why the
  // frame reports by POST.
  return {fx.secure_base("app.tavro.test")};
}

void tls_pages_setup(Fixture& fx) {
  fx.https->page("/tls.html",
                 page(R"(<iframe src=")" + fx.secure_base("other.tavro.test") +
                      R"(/tls-frame.html"></iframe><script>report({tls: location.origin});</script>)"));
  // Served without page(), so it has no helper and calls fetch() itself. The relative address goes
  // to the frame's own origin, which is the same server under another name.
  fx.https->page("/tls-frame.html", R"(<script>
      fetch('/__report', {method: 'POST', body: JSON.stringify({tlsFrame: location.origin})});
      </script>)");
}

// The testbed trusts the test CA: the page and a frame of another name on the
// same certificate load.
void tls_trusted(Fixture& fx) {
  tls_pages_setup(fx);
  fx.open("main", WindowUrl::external(fx.secure_base("app.tavro.test") + "/tls.html"));
  // Reports are matched by key, so it doesn't matter whether the page or its frame reports first.
  fx.check_eq(fx.wait_report("tls").value_or(Json()), fx.secure_base("app.tavro.test"), "page over test TLS");
  fx.check_eq(fx.wait_report("tlsFrame").value_or(Json()), fx.secure_base("other.tavro.test"),
              "frame of another name on the certificate");
  fx.finish();
}

// Without the extra CA (the product build) the same server is refused.
void tls_untrusted(Fixture& fx) {
  tls_pages_setup(fx);
  // The window opens on a blank page so that the handlers are in place before the first request to
  // the TLS server.
  auto window = fx.open("main", WindowUrl::external("about:blank"));
  auto failures = std::make_shared<Failures>();
  watch_failures(fx, window, failures);
  fx.check(window.navigate(fx.secure_base("app.tavro.test") + "/tls.html").has_value(), "navigate");
  fx.check(fx.wait_until([&] {
    std::lock_guard guard(failures->lock);
    return failures->tls_errors > 0;
  }),
           "the untrusted certificate was refused");
  {
    std::lock_guard guard(failures->lock);
    for (const auto& f : failures->failed) std::fprintf(stderr, "load failed: %s\n", f.dump().c_str());
  }
  // Here silence is the expected result: `required` is false, so two seconds without a report
  // record no failure.
  fx.check(!fx.wait_report("tls", 2, false), "the page did not load");
  fx.finish();
}

// A first load to a host whose certificate the layer has not let through yet
// can lose its refusal: WebKit hands the load the connection its preconnect is
// still opening, and cancels that connection when the preconnect refuses the
// certificate itself, or gives up after its time-out, so the load fails as a
// cancellation of the network stack and no TLS error comes. The stalled first
// connection forces the second way; the layer loads the page again at once.
void tls_lost_load(Fixture& fx) {
  StallingFront front(fx.https->port(), std::chrono::seconds(2));
  // Uses post() because the front's port differs from the one tls_pages() grants. The POST goes
  // back through the front to the same server.
  fx.https->page("/lost.html", page("<script>post({lost: location.href});</script>"));
  const std::string address = "https://app.tavro.test:" + std::to_string(front.port()) + "/lost.html";
  fx.open("main", WindowUrl::external(address));
  // A hang guard: the preconnect gives the stalled connection up after its own time-out.
  fx.check_eq(fx.wait_report("lost", 90).value_or(Json()), address, "the page came after the lost load");
  // Guards the test itself: with a single connection the page can't have come through the front,
  // as the first one is never answered.
  fx.check(front.connections() >= 2, "the first connection stalled and a later one reached the server");
  fx.finish();
}

}  // namespace

void add_page_scenarios(ScenarioTable& table) {
  table["asset_page"].configure = asset_configure;
  table["asset_page"].script = asset_page;
  table["asset_policy"].configure = policy_configure;
  table["asset_policy"].script = asset_policy;
  table["load_failed"].script = load_failed;
  table["clear_data"].script = clear_data;
  // Indexing the table creates the entries, with the defaults of Scenario for what isn't set here.
  // tls_untrusted thus keeps trust_test_ca false, the one setting in which it differs from
  // tls_trusted.
  for (const char* name : {"tls_trusted", "tls_untrusted", "tls_lost_load"}) {
    table[name].needs = Scenario::Needs::TestPki;
    table[name].extra_pages = tls_pages;
  }
  table["tls_trusted"].trust_test_ca = true;
  table["tls_trusted"].script = tls_trusted;
  table["tls_untrusted"].script = tls_untrusted;
  table["tls_lost_load"].trust_test_ca = true;
  table["tls_lost_load"].script = tls_lost_load;
}

}  // namespace tavro::webview::e2e
