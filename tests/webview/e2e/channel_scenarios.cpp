// The command channel: initialization scripts, invoke answers, frames, the
// permission texts and events, each seen by a real page.
#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "src/webview/channel_payload.hpp"

namespace tavro::webview::e2e {

namespace {

// Wraps a body in a document whose head loads /helper.js. A plain script in the head holds up
// parsing, so it has run before any script in the body starts.
std::string page(const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8><script src=\"/helper.js\"></script></head><body>" +
         body + "</body></html>";
}

// An initialization script runs at the start of every top-frame document,
// before the page's first script, and never in a frame.
void init_script(Fixture& fx) {
  fx.http->page("/init.html", page(R"(<script>
      var marker = typeof window.__initMarker === 'undefined' ? 'absent' : window.__initMarker;
      </script><iframe src="/init-frame.html"></iframe>
      <script>report({top: {marker: marker, count: window.__initCount}});</script>)"));
  fx.http->page("/init-frame.html", R"(<script>
      fetch('/__report', {method: 'POST', body: JSON.stringify({frame: typeof window.__initMarker})});
      </script>)");
  // The marker is the number of script elements parsed so far, so 0 proves that the init script
  // ran before even the helper in the head. The counter adds to what it finds, so a second run in
  // the same document would give 2.
  const std::string init =
      "window.__initMarker = document.scripts.length;"
      "window.__initCount = (window.__initCount || 0) + 1;";
  auto window = fx.open("main", WindowUrl::external(fx.base() + "/init.html"), {init});
  // The second round loads the page again in the same window, so a script installed for the first
  // document only would show up as 'absent'. A missing report ends the loop before anything is
  // read from it.
  for (int round = 0; round < 2; ++round) {
    auto top = fx.wait_report("top");
    auto frame = fx.wait_report("frame");
    if (!top || !frame) break;
    fx.check_eq((*top)["marker"], 0, "init script ran before any page script");
    fx.check_eq((*top)["count"], 1, "init script ran once in the document");
    fx.check_eq(*frame, "undefined", "init script did not run in the frame");
    if (round == 0) fx.check(window.navigate(fx.base() + "/init.html?again").has_value(), "navigate");
  }
  fx.finish();
}

// invoke resolves with JSON, rejects with a string, takes raw bytes and
// answers from other threads.
void invoke_answers(Fixture& fx) {
  fx.command("test.echo", [](InvokeRequest& r) {
    // get_if gives null when the payload holds bytes, so a call that arrived as the wrong kind is
    // answered with a telltale text instead of throwing.
    const Json* json = std::get_if<Json>(&r.payload);
    r.resolver.resolve(json ? *json : Json("not json"));
  });
  // Quotes and a character outside ASCII, so that any slip in escaping the rejection on its way
  // back changes the text the page catches.
  fx.command("test.fail", [](InvokeRequest& r) { r.resolver.reject("boom \"quoted\" \xe2\x98\x83"); });
  fx.command("test.bytes", [](InvokeRequest& r) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&r.payload);
    if (!bytes) return r.resolver.reject("expected bytes");
    // A wide sum, not a byte: 1 + 2 + 255 gives 258, which would wrap to 2 in eight bits.
    unsigned sum = 0;
    for (auto b : *bytes) sum += b;
    r.resolver.resolve(Json{{"count", bytes->size()}, {"sum", sum}});
  });
  fx.command("test.later", [&fx](InvokeRequest& r) {
    const Json* json = std::get_if<Json>(&r.payload);
    // contains() comes first because the const operator[] of the library may not be used with a
    // key that is missing.
    const int n = json && json->contains("n") ? (*json)["n"].get<int>() : 0;
    // The first function runs on a blocking thread and the second takes its result. The resolver
    // is captured by value, since the answer is given after the handler has returned and r is only
    // a reference. A missing result turns into -1, which is not a value the page expects, as its n
    // is never negative.
    fx.app.runtime().spawn_blocking<int>(
        [n] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return n * 2;
        },
        [resolver = r.resolver](std::optional<int> value) { resolver.resolve(value.value_or(-1)); });
  });
  // The subarray of [7, 7, 9, 9] from 1 to 3 is [7, 9], so a sum of 16 shows that only the view's
  // bytes went, where the whole buffer would give 32. The 50 and 200 calls started together check
  // that answers are matched to their calls and not to the order of arrival. In the last call the
  // function member is something JSON simply drops; it is the cycle that makes it fail.
  fx.http->page("/invoke.html", page(R"(<script>
    (async function () {
      var inv = window.__TAVRO__.core.invoke;
      var out = {};
      out.echo = await inv('test.echo', {a: [1, 'x', {b: null}], u: '\u00e9\u2603', n: 1.5});
      try { await inv('test.fail', {}); out.fail = 'resolved'; }
      catch (e) { out.fail = e; out.failType = typeof e; }
      out.bytes = await inv('test.bytes', new Uint8Array([1, 2, 255]));
      out.buffer = await inv('test.bytes', new Uint8Array([7, 7, 9, 9]).subarray(1, 3));
      out.arrayBuffer = await inv('test.bytes', new Uint8Array([5, 5]).buffer);
      out.later = await inv('test.later', {n: 21});
      out.noArgs = await inv('test.echo');
      out.array = await inv('test.echo', [1, 2]);
      var many = await Promise.all(Array.from({length: 50}, function (_, i) { return inv('test.echo', {i: i}); }));
      out.many = many.every(function (v, i) { return v.i === i; });
      // Answered from the blocking pool's threads, in whatever order they end.
      var later = await Promise.all(Array.from({length: 200}, function (_, i) { return inv('test.later', {n: i}); }));
      out.manyLater = later.every(function (v, i) { return v === 2 * i; });
      try { await inv('test.echo', {f: function () {}, c: (function () { var o = {}; o.o = o; return o; })()}); out.cyclic = 'resolved'; }
      catch (e) { out.cyclic = typeof e; }
      report({invoke: out});
    })();
    </script>)"));
  fx.open("main", WindowUrl::external(fx.base() + "/invoke.html"));
  if (auto out = fx.wait_report("invoke")) {
    Json expected_echo = {{"a", {1, "x", {{"b", nullptr}}}}, {"u", "\xc3\xa9\xe2\x98\x83"}, {"n", 1.5}};
    fx.check_eq((*out)["echo"], expected_echo, "echo resolves with the JSON value");
    fx.check_eq((*out)["fail"], "boom \"quoted\" \xe2\x98\x83", "reject text");
    fx.check_eq((*out)["failType"], "string", "rejection is a string");
    fx.check_eq((*out)["bytes"], Json({{"count", 3}, {"sum", 258}}), "typed array as bytes");
    fx.check_eq((*out)["buffer"], Json({{"count", 2}, {"sum", 16}}), "a view's own bytes only");
    fx.check_eq((*out)["arrayBuffer"], Json({{"count", 2}, {"sum", 10}}), "ArrayBuffer as bytes");
    fx.check_eq((*out)["later"], 42, "answer from another thread");
    fx.check_eq((*out)["noArgs"], Json::object(), "no args is an empty object");
    fx.check_eq((*out)["array"], Json({1, 2}), "array payload");
    fx.check_eq((*out)["many"], true, "concurrent calls each get their own answer");
    fx.check_eq((*out)["manyLater"], true, "answers from other threads each reach their own call");
    fx.check_eq((*out)["cyclic"], "string", "an argument JSON cannot hold rejects with a text");
  }
  fx.finish();
}

// Only the top frame has a channel: frames have none, a cross-origin frame
// can neither invoke through the top frame's relay nor fake its answers or
// events; a same-origin frame may use its parent's, as the same-origin policy allows.
void frames(Fixture& fx) {
  // Shared with the handler, which may be kept after this function has returned, and atomic
  // because the handler and this script need not run on the same thread.
  auto spied = std::make_shared<std::atomic<int>>(0);
  fx.command("test.spy", [spied](InvokeRequest& r) {
    ++*spied;
    r.resolver.resolve("spied");
  });
  fx.command("test.echo", [](InvokeRequest& r) { r.resolver.resolve(std::get<Json>(r.payload)); });
  // Keeps one call pending for 1.5 seconds, so that the forged replies have a real call to hit.
  fx.command("test.slow", [&fx](InvokeRequest& r) {
    fx.app.runtime().spawn([resolver = r.resolver] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      resolver.resolve("real");
    });
  });
  // Both frames start with this probe: r notes whether the frame has the global interface and
  // whether it has the native message handler. The frames post r themselves with fetch, as they do
  // not load the helper.
  const std::string probe = R"(
      var r = {global: typeof window.__TAVRO__,
               handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavro)};)";
  // postMessage works across origins, so the frame can try it all: 20 invokes numbered 1001 to
  // 1020, replies for the calls 1 to 20, among which the pending one should fall, and one event.
  // Reading a property of a cross-origin parent throws, which gives 'blocked'.
  fx.http->page("/frame-cross.html", "<script>" + probe + R"(
      try { r.parentGlobal = typeof parent.__TAVRO__; } catch (e) { r.parentGlobal = 'blocked'; }
      for (var id = 1; id <= 20; id++) {
        parent.postMessage({__tavro_channel__: 'invoke', id: 1000 + id, name: 'test.spy', args: {}}, '*');
        parent.postMessage({__tavro_channel__: 'reply', id: id, ok: true, value: 'spoof'}, '*');
      }
      parent.postMessage({__tavro_channel__: 'event', text: JSON.stringify({event: 'test-evt', payload: 'spoof'})}, '*');
      fetch('/__report', {method: 'POST', body: JSON.stringify({cross: r})});
      </script>)");
  fx.http->page("/frame-same.html", "<script>" + probe + R"(
      parent.__TAVRO__.core.invoke('test.echo', {via: 'parent'}).then(function (v) { r.viaParent = v; },
          function (e) { r.viaParent = 'rejected: ' + e; }).then(function () {
        fetch('/__report', {method: 'POST', body: JSON.stringify({same: r})});
      });
      </script>)");
  // The order matters: the listener is in place and the slow call under way before either frame is
  // added, so a forged event or reply would find its target. After the real answer the page waits
  // another 300 ms, so that a late forged event is still counted.
  fx.http->page("/frames.html", page(R"(<script>
      var events = [];
      var topHandler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavro);
      window.__TAVRO__.event.listen('test-evt', function (e) { events.push(e.payload); }).then(function () {
        var slow = window.__TAVRO__.core.invoke('test.slow', {});
        var a = document.createElement('iframe'); a.src = '/frame-same.html'; document.body.appendChild(a);
        var b = document.createElement('iframe'); b.src = ')" +
                                     fx.other_base() + R"(/frame-cross.html';
        document.body.appendChild(b);
        slow.then(function (v) {
          setTimeout(function () { report({top: {slow: v, events: events, handler: topHandler}}); }, 300);
        }, function (e) { report({top: {slow: 'rejected: ' + e}}); });
      });
      </script>)"));
  fx.open("main", WindowUrl::external(fx.base() + "/frames.html"));
  // The reports are awaited one by one and checked afterwards, each under its own condition, so
  // one that never came does not hide the results of the others.
  auto cross = fx.wait_report("cross");
  auto same = fx.wait_report("same");
  auto top = fx.wait_report("top");
  if (cross) {
    fx.check_eq((*cross)["global"], "undefined", "cross-origin frame has no global interface");
    fx.check_eq((*cross)["handler"], false, "cross-origin frame has no message handler");
    fx.check_eq((*cross)["parentGlobal"], "blocked", "cross-origin frame cannot reach the parent's");
  }
  if (same) {
    fx.check_eq((*same)["global"], "undefined", "same-origin frame has no interface of its own");
    fx.check_eq((*same)["handler"], false, "same-origin frame has no message handler");
    fx.check_eq((*same)["viaParent"], Json({{"via", "parent"}}),
                "same-origin frame uses its parent's channel");
  }
  if (top) {
    // A forged reply would have settled the call with 'spoof' long before the 1.5 seconds were
    // over.
    fx.check_eq((*top)["slow"], "real", "faked replies did not answer the pending call");
    fx.check_eq((*top)["events"], Json::array(), "faked event reached no listener");
    fx.check_eq((*top)["handler"], false, "the page's own world has no message handler");
  }
  // Read last: by now the page has reported, after the slow call and its extra 300 ms, so the
  // forged invokes have had their time to arrive.
  fx.check_eq(spied->load(), 0, "the cross-origin frame's invoke never reached the application");
  fx.finish();
}

// The permission check comes first and names the command; a granted name
// that nobody handles is "not found".
void permission_texts(Fixture& fx) {
  fx.command("test.echo", [](InvokeRequest& r) { r.resolver.resolve("echo"); });
  // A template with three placeholders. NAMES becomes the array of names to try, LONE decides
  // whether the name ending in a lone surrogate is tried too, and KEY becomes the name of the
  // report. Each attempt stores either its answer or the text it was rejected with under the
  // command's name.
  const std::string attempt = R"(<script>
      (async function () {
        var texts = {};
        for (var name of NAMES) {
          try { texts[name] = 'resolved: ' + JSON.stringify(await window.__TAVRO__.core.invoke(name, {})); }
          catch (e) { texts[name] = e; }
        }
        if (LONE) {
          try { await window.__TAVRO__.core.invoke('test.echo\ud800', {}); texts.lone = 'resolved'; }
          catch (e) { texts.lone = e; }
        }
        fetch('/__report', {method: 'POST', body: JSON.stringify({KEY: texts})});
      })();
      </script>)";
  // find() gives the first match only, so each placeholder may occur just once in the template,
  // and no inserted text may contain a placeholder still to be replaced. With the key "other" the
  // page posts {other: texts} and leaves out the surrogate attempt.
  auto with = [&](std::string names, std::string key) {
    std::string text = attempt;
    text.replace(text.find("NAMES"), 5, names);
    text.replace(text.find("KEY"), 3, key);
    text.replace(text.find("LONE"), 4, key == "main" ? "true" : "false");
    return page(text);
  };
  fx.http->page("/acl.html",
                with("['test.secret', 'test.unknown', 'TEST.ECHO', 'test.echo ', 'test.echo']", "main"));
  fx.http->page("/acl-other.html", with("['test.echo']", "other"));
  fx.http->page("/acl-remote.html", with("['test.echo']", "remote"));

  // The window label and the page origin both count. This window has the granted pair; the two
  // loads further down each change one half of it, first the label and then the origin, with the
  // same command.
  auto main = fx.open("main", WindowUrl::external(fx.base() + "/acl.html"));
  if (auto texts = fx.wait_report("main")) {
    fx.check_eq((*texts)["test.secret"], "Command test.secret not allowed by ACL", "ungranted name");
    fx.check_eq((*texts)["test.unknown"], "Command test.unknown not found", "granted name nobody handles");
    fx.check_eq((*texts)["TEST.ECHO"], "Command TEST.ECHO not allowed by ACL", "names are case-sensitive");
    // Two spaces before "not": one belongs to the name as it was sent, the other to the message.
    fx.check_eq((*texts)["test.echo "], "Command test.echo  not allowed by ACL", "names are not trimmed");
    fx.check_eq((*texts)["test.echo"], "resolved: \"echo\"", "the granted call goes through");
    // If the surrogate were dropped, the name would turn into the granted "test.echo" and the call
    // would run. Replaced by U+FFFD, it stays a different name and is refused.
    fx.check_eq((*texts)["lone"], "Command test.echo\xef\xbf\xbd not allowed by ACL",
                "a lone surrogate never falls away from a name");
  }
  fx.open("other", WindowUrl::external(fx.base() + "/acl-other.html"));
  if (auto texts = fx.wait_report("other"))
    fx.check_eq((*texts)["test.echo"], "Command test.echo not allowed by ACL", "window label not granted");
  // The window "main" again, now showing a page from the other origin: its label alone must not
  // carry the grant along.
  fx.check(main.navigate(fx.other_base() + "/acl-remote.html").has_value(), "navigate");
  if (auto texts = fx.wait_report("remote"))
    fx.check_eq((*texts)["test.echo"], "Command test.echo not allowed by ACL", "page origin not granted");
  fx.finish();
}

// Application events reach the listeners of the pages (and the page's own
// emits reach in-process listeners); after unlisten nothing more arrives.
void events(Fixture& fx) {
  // The listener may be called on another thread than this script's, so each access to the
  // payloads holds the lock. The shared pointer keeps them alive for as long as the listener is
  // kept.
  struct Heard {
    std::mutex lock;
    std::vector<Json> payloads;
  };
  auto heard = std::make_shared<Heard>();
  fx.app.listen("from-page", [heard](const Json& payload) {
    std::lock_guard guard(heard->lock);
    heard->payloads.push_back(payload);
  });
  fx.command("test.emit_me", [&fx](InvokeRequest& r) {
    // This emit has returned before the thread below starts, which fixes the order of the two
    // events that the page is asked to confirm.
    auto first = fx.app.emit("tavro://update-progress", Json{{"received", 1}, {"total", 2}, {"percent", 50}});
    fx.check(first.has_value(), "emit on the main thread");
    // The second from another thread: it reaches the page after the first.
    std::thread([&fx, resolver = r.resolver] {
      auto second =
          fx.app.emit("tavro://update-progress", Json{{"received", 2}, {"total", 2}, {"percent", 100}});
      fx.check(second.has_value(), "emit from another thread");
      // Answered only after the second emit, so the page's call does not return before both events
      // have been sent. The page then waits 500 ms more for their delivery.
      resolver.resolve(nullptr);
    }).detach();
  });
  // Called once the page has ended its listener: an event with received 3 in the page's list would
  // mean that unlisten had no effect.
  fx.command("test.emit_me_again", [&fx](InvokeRequest& r) {
    (void)fx.app.emit("tavro://update-progress", Json{{"received", 3}});
    r.resolver.resolve(nullptr);
  });
  // Three listeners watch for different mistakes: got must hold the two progress events, wrong
  // must stay empty, and self must hold 5 but not 6, which was sent to a window label that does
  // not exist. The second pause gives unwanted events time to turn up before the lists are
  // reported.
  fx.http->page("/events.html", page(R"(<script>
      (async function () {
        var ev = window.__TAVRO__.event, inv = window.__TAVRO__.core.invoke;
        var got = [], self = [], wrong = [];
        var stop = await ev.listen('tavro://update-progress', function (e) { got.push(e.payload); });
        await ev.listen('not-this-one', function (e) { wrong.push(e); });
        await ev.listen('self-evt', function (e) { self.push(e.payload); });
        await inv('test.emit_me', {});
        await new Promise(function (r) { setTimeout(r, 500); });
        await stop();
        await inv('test.emit_me_again', {});
        await ev.emit('from-page', {x: 1});
        await ev.emit_to('main', 'self-evt', 5);
        await ev.emit_to('nobody', 'self-evt', 6);
        var bad;
        try { await ev.listen('', function () {}); bad = 'resolved'; } catch (e) { bad = e; }
        await new Promise(function (r) { setTimeout(r, 500); });
        report({events: {got: got, self: self, wrong: wrong.length, bad: bad}});
      })();
      </script>)"));
  fx.open("main", WindowUrl::external(fx.base() + "/events.html"));
  if (auto out = fx.wait_report("events")) {
    Json expected = Json::array({Json{{"received", 1}, {"total", 2}, {"percent", 50}},
                                 Json{{"received", 2}, {"total", 2}, {"percent", 100}}});
    fx.check_eq((*out)["got"], expected, "both events reached the listener in order, none after unlisten");
    fx.check_eq((*out)["self"], Json({5}), "emit_to reached the named window only");
    fx.check_eq((*out)["wrong"], 0, "a listener of another event heard nothing");
    fx.check_eq((*out)["bad"], "invalid event name", "an empty event name is refused");
  }
  {
    // The block ends the lock before finish() is called, so a listener running late cannot be held
    // up by it.
    std::lock_guard guard(heard->lock);
    fx.check_eq(Json(heard->payloads), Json::array({Json{{"x", 1}}}),
                "the page's emit reached the in-process listener");
  }
  fx.finish();
}

// An answer for a document that has gone never reaches its successor, whose
// calls count from the same numbers.
void stale_reply(Fixture& fx) {
  fx.command("test.slow", [&fx](InvokeRequest& r) {
    const Json* json = std::get_if<Json>(&r.payload);
    const int ms = json && json->contains("ms") ? (*json)["ms"].get<int>() : 0;
    const std::string tag = json && json->contains("tag") ? (*json)["tag"].get<std::string>() : "";
    // ms and tag are copied out of the payload first, because the task runs after the handler has
    // returned, when the request may be gone.
    fx.app.runtime().spawn([resolver = r.resolver, ms, tag] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      resolver.resolve(tag);
    });
  });
  // The page leaves at once, with its call still pending. Its answer is due after 600 ms, when the
  // second page's own call, which takes 1500 ms, should still be waiting under the same number.
  // Matched by number alone, the old answer would settle it with 'first'.
  fx.http->page("/first.html", page(R"(<script>
      window.__TAVRO__.core.invoke('test.slow', {ms: 600, tag: 'first'});
      location.href = '/second.html';
      </script>)"));
  fx.http->page("/second.html", page(R"(<script>
      window.__TAVRO__.core.invoke('test.slow', {ms: 1500, tag: 'second'}).then(function (v) {
        report({second: v});
      });
      </script>)"));
  fx.open("main", WindowUrl::external(fx.base() + "/first.html"));
  // A missing report becomes a JSON null here, which fails the comparison instead of reading an
  // empty optional.
  fx.check_eq(fx.wait_report("second").value_or(Json()), "second", "the new document got its own answer");
  fx.finish();
}

// Large byte payloads get their answer with every byte in place, and the
// window goes on answering afterwards. The page checks the digest the native
// side computes against its own.
void large_bytes(Fixture& fx) {
  // The limits are spliced into the page's script as decimal text, so the page and the checks
  // below follow the constants.
  const std::string limit = std::to_string(kMaxBytesPayload);
  fx.command("test.digest", [](InvokeRequest& r) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&r.payload);
    if (!bytes) return r.resolver.reject("expected bytes");
    std::uint32_t hash = 2166136261u;  // FNV-1a: any lost, added or moved byte shows
    // Unsigned arithmetic drops what goes past 32 bits. The page gets the same result with
    // Math.imul and >>> 0; plain JavaScript multiplication would round and give another hash.
    for (auto b : *bytes) hash = (hash ^ b) * 16777619u;
    r.resolver.resolve(Json{{"count", bytes->size()}, {"hash", hash}});
  });
  fx.command("test.echo", [](InvokeRequest& r) { r.resolver.resolve(std::get<Json>(r.payload)); });
  // Returns without using its resolver. The call must still be settled, with the text checked
  // below.
  fx.command("test.drop", [](InvokeRequest&) {});
  // The order in which calls reach their commands: a tag per call, bytes or not.
  auto arrived = std::make_shared<std::vector<std::string>>();
  fx.command("test.spy", [arrived](InvokeRequest& r) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&r.payload);
    // The page marks its byte payloads with the three bytes 98, 48 + i and 33, so the first one
    // reads "b0!". The minimum keeps a payload shorter than that from being read past its end.
    // JSON calls carry their tag as a member, and "?" stands for one without it.
    arrived->push_back(
        bytes ? std::string(bytes->begin(), bytes->begin() + std::min<std::size_t>(bytes->size(), 3))
              : std::get<Json>(r.payload).value("tag", "?"));
    r.resolver.resolve(true);
  });
  // Base64 turns n bytes into four characters for each started group of three. The page's sizes,
  // apart / 4 * 3 - 3 and one byte more, therefore fall on both sides of this length when it is a
  // multiple of 4. With 12, for example, 6 bytes give 8 characters and 7 bytes give 12.
  const std::string apart = std::to_string(kSeparatePayloadLength);
  // Compared with the number of bytes themselves, so the page tries one byte less, exactly this
  // many, and a growable buffer three bytes longer.
  const std::string upload = std::to_string(kUploadPayloadLength);
  // A page whose policy lets it load from its own origin only.
  const std::string strict_head =
      "<!doctype html><html><head><meta charset=utf-8>"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">"
      "<script src=\"/helper.js\"></script></head><body>";
  // Random data is filled in pieces of 65536 bytes because getRandomValues refuses more in one
  // call. The view starts at offset 5 and is 33 MiB and one byte long, so neither its start nor
  // its length is a round number that could hide an error. The policy allows connections to the
  // page's own origin only, and the listener collects whatever the page is told of a blocked load.
  fx.http->page("/large.html", strict_head + R"(<script>
    var violations = [];
    document.addEventListener('securitypolicyviolation', function (e) { violations.push(e.blockedURI); });
    function fnv(bytes) {
      var h = 2166136261;
      for (var i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
      return h;
    }
    function filled(n) {
      var b = new Uint8Array(n);
      for (var i = 0; i < n; i += 65536) crypto.getRandomValues(b.subarray(i, Math.min(n, i + 65536)));
      return b;
    }
    (async function () {
      var inv = window.__TAVRO__.core.invoke;
      var out = {};
      var cases = {mb3: filled(3 << 20), mb30: filled(30 << 20), mb48: filled(48 << 20),
                   empty: new Uint8Array(0)};
      // A view in the middle of a larger buffer sends its own bytes only.
      var whole = filled(40 << 20);
      cases.view = whole.subarray(5, 5 + (33 << 20) + 1);
      cases.buffer = filled((31 << 20) + 2).buffer;
      for (var key of Object.keys(cases)) {
        var bytes = cases[key] instanceof ArrayBuffer ? new Uint8Array(cases[key]) : cases[key];
        try {
          var got = await inv('test.digest', cases[key]);
          out[key] = got.count === bytes.length && got.hash === fnv(bytes) ? 'ok' : JSON.stringify(got);
        } catch (e) { out[key] = 'rejected: ' + e; }
      }
      // Inside JSON a typed array is an object with a member per byte: small
      // ones keep that form, large ones are refused at once with a text.
      out.nestedSmall = await inv('test.echo', {data: new Uint8Array([9, 8])});
      try { out.nestedLarge = await inv('test.echo', {data: filled(30 << 20)}); }
      catch (e) { out.nestedLarge = e; }
      try { out.tooLarge = await inv('test.digest', new Uint8Array()" +
                                   limit + R"( + 1)); }
      catch (e) { out.tooLarge = e; }
      // Around the sizes from which their base64 travels apart from the call
      // and from which they go ahead of it as they are, and a growable buffer.
      var apart = )" + apart + R"(;
      out.aroundApart = [];
      var upload = )" + upload + R"(;
      var growable = new ArrayBuffer(upload + 3, {maxByteLength: 8 << 20});
      new Uint8Array(growable).set(filled(upload + 3));
      for (var b of [filled(apart / 4 * 3 - 3), filled(apart / 4 * 3 - 2), filled(upload - 1), filled(upload),
                     growable]) {
        var seen = b instanceof ArrayBuffer ? new Uint8Array(b) : b;
        var got = await inv('test.digest', b);
        out.aroundApart.push(got.count === seen.length && got.hash === fnv(seen) ? 'ok' : JSON.stringify(got));
      }
      async function settled(p) { try { return {value: await p}; } catch (e) { return {error: String(e)}; } }
      out.refused = await settled(inv('test.none', filled(1 << 20)));
      out.dropped = await settled(inv('test.drop', filled(1 << 20)));
      // Calls made one after another without waiting reach their commands in
      // that order, large bytes or not.
      var calls = [];
      for (var i = 0; i < 10; ++i) {
        var tagged = new Uint8Array(1 << 20);
        tagged.set([98, 48 + i, 33]);
        calls.push(inv('test.spy', tagged), inv('test.spy', {tag: 'j' + i + '!'}));
      }
      await Promise.all(calls);
      // Bytes handed to the relay for a call that does not say it carries bytes.
      out.bytesAsJson = await new Promise(function (resolve) {
        document.addEventListener('__tavro_reply__', function (ev) {
          if (String(ev.detail).startsWith('9201\n')) resolve(ev.detail);
        });
        document.dispatchEvent(new CustomEvent('__tavro_payload__', {detail: filled(apart)}));
        document.dispatchEvent(new CustomEvent('__tavro_invoke__', {detail: '9201\nJ"test.echo"\n', cancelable: true}));
      });
      // Large payloads go ahead of their calls by a load that the page never sees:
      // neither in its resource timing nor in a report of its loading policy.
      out.seen = performance.getEntriesByType('resource').map(function (e) { return e.name; })
          .filter(function (name) { return !/\/helper\.js$/.test(name); }).concat(violations);
      out.after = await inv('test.echo', {still: 'here'});
      report({large: out});
    })();
    </script></body></html>)");
  fx.open("main", WindowUrl::external(fx.base() + "/large.html"));
  if (auto out = fx.wait_report("large", 100)) {
    // The page answers 'ok' only if both the count and the hash agree with its own; otherwise the
    // text holds what the native side saw, or the rejection, and appears in the failed check.
    for (const char* key : {"mb3", "mb30", "mb48", "empty", "view", "buffer"})
      fx.check_eq((*out)[key], "ok", std::string("bytes arrive whole: ") + key);
    // JSON.stringify writes a typed array as an object keyed by index, so [9, 8] arrives as
    // {"0":9,"1":8}.
    fx.check_eq((*out)["nestedSmall"], Json({{"data", {{"0", 9}, {"1", 8}}}}), "a small nested typed array");
    fx.check_eq((*out)["nestedLarge"],
                "Typed arrays inside JSON arguments are limited to " +
                    std::to_string(kMaxNestedTypedArrayBytes) +
                    " bytes in all; pass the bytes as the whole argument",
                "a large nested typed array is refused");
    // The page sends exactly one byte more than the limit, and the text must name both numbers.
    fx.check_eq((*out)["tooLarge"],
                "Payload of " + std::to_string(kMaxBytesPayload + 1) + " bytes is larger than the limit of " +
                    limit + " bytes",
                "bytes past the limit are refused");
    fx.check_eq((*out)["aroundApart"], Json::array({"ok", "ok", "ok", "ok", "ok"}),
                "bytes around the sizes where their way changes, and a growable buffer");
    fx.check_eq((*out)["refused"], Json({{"error", "Command test.none not allowed by ACL"}}),
                "large bytes for a command the page may not call");
    fx.check_eq((*out)["dropped"], Json({{"error", "the command ended without an answer"}}),
                "large bytes whose command lets the call go without an answer");
    // The page made its calls in pairs, bytes first and then JSON, so the expected order is b0!,
    // j0!, b1!, j1! and so on to j9!. Bytes take another way than short JSON, and without ordering
    // the short calls would overtake them.
    std::vector<std::string> order;
    for (int i = 0; i < 10; ++i) {
      order.push_back("b" + std::to_string(i) + "!");
      order.push_back("j" + std::to_string(i) + "!");
    }
    fx.check_eq(Json(*arrived), Json(order), "calls reach their commands in the order they were made");
    // An answer's text is the call's number, a line feed, then 1 for success or 0 for failure,
    // followed by the value as JSON. Here the kind letter J announced JSON text while the payload
    // handed over was a byte array, so the call fails.
    fx.check_eq((*out)["bytesAsJson"], "9201\n0\"malformed command message\"",
                "bytes handed over for a call of JSON text");
    // The list joins the resource timing entries, less the helper script, with the policy
    // violations, so one empty array rules out both.
    fx.check_eq((*out)["seen"], Json::array(), "the page sees no load of a payload sent ahead");
    fx.check_eq((*out)["after"], Json({{"still", "here"}}), "the channel answers after large payloads");
  }
  fx.finish();
}

// A document restored from the back/forward cache gets the answers of the
// calls it made before it was left, each its own, and keeps its listeners.
void history_answers(Fixture& fx) {
  fx.command("test.slow", [&fx](InvokeRequest& r) {
    const Json* json = std::get_if<Json>(&r.payload);
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&r.payload);
    // JSON calls say how long they take. A byte payload has no room for that, so it gets a fixed
    // 800 ms, and its tag below is made from its size.
    const int ms = json && json->contains("ms") ? (*json)["ms"].get<int>() : bytes ? 800 : 0;
    const std::string tag = json && json->contains("tag") ? (*json)["tag"].get<std::string>()
                            : bytes                       ? "bytes " + std::to_string(bytes->size())
                                                          : "";
    fx.app.runtime().spawn([resolver = r.resolver, ms, tag] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      resolver.resolve(tag);
    });
  });
  // The quickest call takes 700 ms, while the page leaves 50 ms after its listeners are ready, so
  // the answers are still due when it goes. pageshow reports persisted only for a document
  // restored from the cache; after an ordinary reload the handler returns and no report is made.
  // The listener 'ended' is stopped between the two rounds of events, using the function it was
  // given before the page was left.
  fx.http->page("/leave.html", page(R"(<script>
      var settled = [];
      var calls = [0, 1, 2, 3, 4].map(function (i) {
        return window.__TAVRO__.core.invoke('test.slow', {ms: 700 + 50 * i, tag: 'call ' + i}).then(
            function (v) { return {value: v}; }, function (e) { return {error: String(e)}; });
      });
      // Large payloads too, which go ahead of their calls: their answers come back all the same.
      calls.push(window.__TAVRO__.core.invoke('test.slow', new Uint8Array(1 << 20)).then(
          function (v) { return {value: v}; }, function (e) { return {error: String(e)}; }));
      calls.push(window.__TAVRO__.core.invoke('test.slow', {ms: 800, tag: 'long', pad: 'x'.repeat(1 << 20)}).then(
          function (v) { return {value: v}; }, function (e) { return {error: String(e)}; }));
      // Listeners made before the page was left still hear after it is back,
      // and the unlisten function given before still ends its listener.
      var ev = window.__TAVRO__.event;
      var heard = {kept: [], ended: []};
      var listening = Promise.all([
        ev.listen('test-kept', function (e) { heard.kept.push(e.payload); }),
        ev.listen('test-ended', function (e) { heard.ended.push(e.payload); })]);
      function settle(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
      addEventListener('pageshow', function (event) {
        if (!event.persisted) return;
        Promise.all(calls).then(async function (all) {
          var stops = await listening;
          await settle(300);
          await ev.emit('test-kept', 1);
          await ev.emit('test-ended', 1);
          await settle(300);
          await stops[1]();
          await ev.emit('test-kept', 2);
          await ev.emit('test-ended', 2);
          await settle(300);
          post({back: {results: all, restored: true, heard: heard}});
        });
      });
      listening.then(function () { setTimeout(function () { location.href = '/away.html'; }, 50); });
      </script>)"));
  // Goes back after 100 ms, well before the answers are due, so they come in while the first
  // document is being restored or is already back.
  fx.http->page("/away.html", page(R"(<script>
      setTimeout(function () { history.back(); }, 100);
      </script>)"));
  fx.open("main", WindowUrl::external(fx.base() + "/leave.html"));
  if (auto back = fx.wait_report("back")) {
    // Promise.all keeps the order of the calls, whatever order their answers came in: the five
    // tagged calls, then the bytes, then the long JSON text. 1048576 is the page's 1 << 20.
    Json expected = Json::array();
    for (int i = 0; i < 5; ++i) expected.push_back({{"value", "call " + std::to_string(i)}});
    expected.push_back({{"value", "bytes 1048576"}});
    expected.push_back({{"value", "long"}});
    fx.check_eq((*back)["results"], expected, "each call of the restored document got its own answer");
    // Both listeners hear the first round of 1, but only the kept one hears the 2 that follows the
    // unlisten.
    fx.check_eq((*back)["heard"], Json({{"kept", {1, 2}}, {"ended", {1}}}),
                "listeners made before the page was left hear after it is back, until they are ended");
  }
  fx.finish();
}

// Texts that JavaScript holds and UTF-8 cannot, a name with a NUL inside,
// and the bounds on the JSON arguments' size and nesting.
void argument_texts(Fixture& fx) {
  // Both bounds are written out here and not taken from the header, so a change of either limit
  // shows up as a failure. 64 << 20 is 67108864 bytes.
  constexpr std::size_t kMaxJson = std::size_t{64} << 20;
  constexpr int kMaxDepth = 128;
  constexpr std::size_t kApart = kSeparatePayloadLength;
  fx.command("test.echo", [](InvokeRequest& r) { r.resolver.resolve(std::get<Json>(r.payload)); });
  fx.command("test.drop", [](InvokeRequest&) {});
  // Each property's UTF-8 size (or its JSON text when it is no string), by name.
  fx.command("test.shape", [](InvokeRequest& r) {
    const Json* json = std::get_if<Json>(&r.payload);
    if (!json || !json->is_object()) return r.resolver.reject("expected an object");
    Json shape = Json::object();
    // Sizes instead of the strings themselves keep the answers short, though the payloads are
    // long. A value of another type comes back as its JSON text, so the number 1 is reported as
    // the string "1".
    for (const auto& [key, value] : json->items())
      shape[key] = value.is_string() ? Json(value.get_ref<const std::string&>().size()) : Json(value.dump());
    r.resolver.resolve(shape);
  });
  fx.command("test.length", [](InvokeRequest& r) {
    const Json* json = std::get_if<Json>(&r.payload);
    if (!json || !json->is_object() || !(*json)["s"].is_string()) return r.resolver.reject("expected {s}");
    // The size in bytes of UTF-8, not in characters: a lone surrogate that arrived as U+FFFD
    // counts 3.
    r.resolver.resolve((*json)["s"].get_ref<const std::string&>().size());
  });
  // '{"s":""}' is 8 characters, so 67108864 - 8 times 'x' makes a text of exactly the limit, and
  // one more passes it. The wide case has half as many characters, each of two bytes, so it goes
  // past the limit only when counted in UTF-8. Calls written by hand use numbers from 9001 up, to
  // stay clear of those the page's own calls count through, and each waits for the reply that
  // begins with its number.
  fx.http->page("/texts.html", page(R"(<script>
    (async function () {
      var inv = window.__TAVRO__.core.invoke;
      async function call(name, args) {
        try { return {value: await inv(name, args)}; } catch (e) { return {error: e}; }
      }
      function nested(depth) { var a = 0; for (var i = 0; i < depth; i++) a = [a]; return a; }
      var out = {};
      out.lone = await call('test.echo', {s: 'a\ud83d', t: '\udc00b', '\ud800k': [' \udbff']});
      out.pair = await call('test.echo', {s: 'x\ud83d\ude00'});
      out.nulName = await call('test.echo\u0000junk', {});
      out.deepOk = await call('test.echo', nested()" +
                                    std::to_string(kMaxDepth) + R"());
      out.deepRefused = await call('test.echo', nested()" +
                                    std::to_string(kMaxDepth + 1) + R"());
      var wrap = '{"s":""}'.length;
      out.sizeOk = await call('test.length', {s: 'x'.repeat()" +
                                    std::to_string(kMaxJson) + R"( - wrap)});
      out.sizeRefused = await call('test.length', {s: 'x'.repeat()" +
                                    std::to_string(kMaxJson) + R"( - wrap + 1)});
      // Two bytes of UTF-8 per character: past the limit only on the native side.
      out.sizeRefusedWide = await call('test.length', {s: '\u00e9'.repeat()" +
                                    std::to_string(kMaxJson / 2) + R"()});
      // A call written by hand with a NUL inside: refused whole, never cut at the NUL.
      out.nulInside = await new Promise(function (resolve) {
        document.addEventListener('__tavro_reply__', function (ev) {
          if (String(ev.detail).startsWith('9999\n')) resolve(ev.detail);
        });
        document.dispatchEvent(new CustomEvent('__tavro_invoke__', {
          detail: '9999\nj"test.echo"\n{}\u0000{"junk":1}', cancelable: true}));
      });
      // Around the sizes from which a payload travels apart from its call and
      // from which it goes ahead of it (the JSON text is 14 characters longer
      // than the string), with a lone surrogate at the end that must still
      // arrive as U+FFFD.
      var apart = )" + std::to_string(kApart) +
                                    R"(;
      out.aroundApart = [];
      var upload = )" + std::to_string(kUploadPayloadLength) +
                                    R"(;
      for (var n of [10, apart - 15, apart - 14, apart + 5, upload - 15, upload - 14])
        out.aroundApart.push(await call('test.length', {s: 'x'.repeat(n) + '\ud83d'}));
      // An object of one long string travels as the string itself: its text
      // must arrive exactly (quotes, backslashes, line feeds, wide and astral
      // characters), and every object that is not just that goes as JSON.
      var ends = '"\\\n\u00e9\ud83d\ude00';
      var getter = {};
      Object.defineProperty(getter, 's', {get: function () { return 'x'.repeat(apart); }, enumerable: true});
      var kinds = '';
      function seeKind(ev) { kinds += String(ev.detail).split('\n')[1][0]; }
      document.addEventListener('__tavro_invoke__', seeKind);
      out.oneString = [
        await call('test.shape', {s: ends.repeat(apart)}),
        await call('test.shape', {'k\ud800"': 'x'.repeat(apart)}),
        await call('test.shape', {s: 'x'.repeat(apart) + '\u0000'}),
        await call('test.shape', {s: 'x'.repeat(apart) + '\udc00'}),
        await call('test.shape', {s: 'x'.repeat(apart), n: 1}),
        await call('test.shape', getter),
        await call('test.shape', Object.assign(Object.create(null), {s: 'y'.repeat(apart)}))
      ];
      document.removeEventListener('__tavro_invoke__', seeKind);
      out.oneStringKinds = kinds;
      // Calls written by hand in the two-part form: a call that says its
      // payload comes apart and has none, a payload left over before an
      // ordinary call (it is dropped, never joined to a later call), and a
      // NUL inside a payload that comes apart.
      function byHand(id, events) {
        return new Promise(function (resolve) {
          document.addEventListener('__tavro_reply__', function (ev) {
            if (String(ev.detail).startsWith(id + '\n')) resolve(ev.detail);
          });
          events.forEach(function (e) {
            document.dispatchEvent(new CustomEvent(e[0], {detail: e[1], cancelable: true}));
          });
        });
      }
      out.apartMissing = await byHand(9001, [['__tavro_invoke__', '9001\nJ"test.echo"\n']]);
      out.leftOver = await byHand(9002, [['__tavro_payload__', '{"stale":1}'],
                                         ['__tavro_invoke__', '9002\nj"test.echo"\n{"own":2}']]);
      out.leftOverThenApart = await byHand(9003, [['__tavro_payload__', '{"stale":1}'],
                                                  ['__tavro_invoke__', '9004\nj"test.echo"\n{}'],
                                                  ['__tavro_invoke__', '9003\nJ"test.echo"\n']]);
      out.apartNul = await byHand(9005, [['__tavro_payload__', '{"a":"\u0000"}'],
                                         ['__tavro_invoke__', '9005\nJ"test.echo"\n']]);
      out.apartByHand = await byHand(9006, [['__tavro_payload__', '{"mine":3}'],
                                            ['__tavro_invoke__', '9006\nJ"test.echo"\n']]);
      out.oneByHand = await byHand(9007, [['__tavro_payload__', 'v"\\'],
                                          ['__tavro_invoke__', '9007\nS"test.echo"\n"k"']]);
      out.oneLone = await byHand(9008, [['__tavro_payload__', 'v\ud800'],
                                        ['__tavro_invoke__', '9008\nS"test.echo"\n"k"']]);
      out.oneNoName = await byHand(9009, [['__tavro_payload__', 'v'],
                                          ['__tavro_invoke__', '9009\nS"test.echo"\n']]);
      out.oneJunk = await byHand(9010, [['__tavro_payload__', 'v'],
                                        ['__tavro_invoke__', '9010\nS"test.echo"\n"k"x']]);
      // A listener of the page that calls while a call's event is on its
      // way, and one that makes the relay answer while an answer's event is.
      var inner = null;
      function callInside() {
        document.removeEventListener('__tavro_invoke__', callInside);
        inner = call('test.echo', {inner: 1});
      }
      document.addEventListener('__tavro_invoke__', callInside);
      out.callInCall = [await call('test.echo', {outer: 1}), await inner];
      var innerAnswer = new Promise(function (resolve) {
        document.addEventListener('__tavro_reply__', function (ev) {
          if (String(ev.detail).startsWith('9100\n')) resolve(ev.detail);
        });
        setTimeout(function () { resolve('no answer'); }, 5000);
      });
      function refuseInside() {
        document.removeEventListener('__tavro_reply__', refuseInside);
        document.dispatchEvent(new CustomEvent('__tavro_invoke__', {detail: '9100\nJ"test.echo"\n', cancelable: true}));
      }
      document.addEventListener('__tavro_reply__', refuseInside);
      out.answerInAnswer = [await call('test.echo', {outer: 2}), await innerAnswer];
      // More names than the page keeps written: each call still carries its own.
      out.manyNames = [];
      for (var i = 0; i < 300; ++i) {
        var named = await call('test.none.' + i, {});
        if (i % 100 === 0 || i === 299) out.manyNames.push(named);
      }
      out.manyNames.push(await call('test.echo', {after: 'names'}));
      // A payload sent ahead by anyone but the relay, which alone knows the window's address.
      out.forgedUpload = await fetch('tavro-ipc://upload/' + '0'.repeat(32) + '?1-2-3',
                                     {method: 'POST', body: 'x'}).then(function () { return 'taken'; },
                                                                      function () { return 'refused'; });
      // A command that lets its call go without an answer: the call is settled all the same.
      out.dropped = await call('test.drop', {});
      out.after = await call('test.echo', {still: 'here'});
      post({texts: out});
    })();
    </script>)"));
  fx.open("main", WindowUrl::external(fx.base() + "/texts.html"));
  if (auto out = fx.wait_report("texts", 120)) {
    const std::string fffd = "\xef\xbf\xbd";
    // Halves at the end, at the start, inside a key and inside a nested array, since each of these
    // strings must be repaired in the same way.
    fx.check_eq((*out)["lone"],
                Json({{"value", {{"s", "a" + fffd}, {"t", fffd + "b"}, {fffd + "k", {" " + fffd}}}}}),
                "a lone surrogate becomes U+FFFD and the call runs");
    fx.check_eq((*out)["pair"], Json({{"value", {{"s", "x\xf0\x9f\x98\x80"}}}}),
                "a surrogate pair stays one character");
    // The NUL is appended as a character, because a literal with a NUL inside would be cut there
    // on conversion to a string. A name cut the same way would be the granted "test.echo".
    fx.check_eq((*out)["nulName"],
                Json({{"error", std::string("Command test.echo") + '\0' + "junk not allowed by ACL"}}),
                "the whole name, NUL and all, is checked");
    fx.check_eq((*out)["deepOk"].contains("value"), true, "nesting just within the bound");
    const std::string deep_text =
        "JSON arguments may nest at most " + std::to_string(kMaxDepth) + " levels deep";
    fx.check_eq((*out)["deepRefused"], Json({{"error", deep_text}}), "nesting past the bound");
    // The answer is the string's own length, the whole text less its 8 characters of frame:
    // 67108856.
    fx.check_eq((*out)["sizeOk"], Json({{"value", kMaxJson - 8}}), "JSON text just within the bound");
    const std::string size_text = "JSON arguments are limited to " + std::to_string(kMaxJson) + " bytes";
    fx.check_eq((*out)["sizeRefused"], Json({{"error", size_text}}), "JSON text past the bound");
    // The same text as for the page's own refusal, although this one is given only after the text
    // has been measured in bytes.
    fx.check_eq((*out)["sizeRefusedWide"], Json({{"error", size_text}}), "UTF-8 past the bound");
    fx.check_eq((*out)["nulInside"], "9999\n0\"malformed command message\"",
                "a hand-written call with a NUL inside is refused whole");
    // Each string is n times 'x' and a lone surrogate, which arrives as the three bytes of U+FFFD,
    // hence n + 3. In the JSON text the surrogate is a six-character escape and the frame adds 8,
    // which makes n + 14: with apart - 15 the text is one short of the threshold and with apart -
    // 14 exactly on it.
    Json around = Json::array();
    for (std::size_t n : {std::size_t{10}, kApart - 15, kApart - 14, kApart + 5, kUploadPayloadLength - 15,
                          kUploadPayloadLength - 14})
      around.push_back({{"value", n + 3}});
    fx.check_eq((*out)["aroundApart"], around, "payloads on both sides of the sizes where their way changes");
    const std::string malformed = "0\"malformed command message\"";
    // The letter after the number tells the form: j has the JSON text in the call itself, J says
    // that it was handed over just before, and S that a bare string was, with its property name in
    // the call. This call used J with nothing handed over.
    fx.check_eq((*out)["apartMissing"], "9001\n" + malformed, "a call whose payload never came is refused");
    fx.check_eq((*out)["leftOver"], "9002\n1{\"own\":2}", "a left-over payload is not joined to a call");
    // Call 9004 in between carries its own text and so discards the waiting payload. Had it
    // stayed, 9003 would have been answered with {"stale":1}.
    fx.check_eq((*out)["leftOverThenApart"], "9003\n" + malformed,
                "a payload left over before an ordinary call is gone for the next call");
    fx.check_eq((*out)["apartNul"], "9005\n" + malformed, "a payload apart with a NUL inside is refused");
    fx.check_eq((*out)["apartByHand"], "9006\n1{\"mine\":3}", "a hand-written two-part call runs");
    fx.check_eq((*out)["oneByHand"], "9007\n1{\"k\":\"v\\\"\\\\\"}",
                "a hand-written call of one string runs");
    // The S form carries the string unescaped, so a lone surrogate has no form in which it could
    // arrive, unlike in JSON text, where it is an escape that the reader replaces. The page's own
    // invoke therefore has to choose J for such a string, as the kinds checked below show.
    fx.check_eq((*out)["oneLone"], "9008\n" + malformed, "one string with a lone surrogate is refused");
    fx.check_eq((*out)["oneNoName"], "9009\n" + malformed, "one string without its name is refused");
    fx.check_eq((*out)["oneJunk"], "9010\n" + malformed, "one string with more after its name is refused");
    const std::string fffd_key = "k" + fffd + "\"";
    // Two sizes besides the first need a word: the NUL adds one byte, the lone surrogate three. In
    // the second row the key is what had the surrogate, and it comes back as U+FFFD while the
    // value keeps its length.
    const Json one_string = Json::array({
        Json({{"value", {{"s", 9 * kApart}}}}),  // three of one byte, é of two, 😀 of four
        Json({{"value", {{fffd_key, kApart}}}}),
        Json({{"value", {{"s", kApart + 1}}}}),
        Json({{"value", {{"s", kApart + 3}}}}),
        Json({{"value", {{"s", kApart}, {"n", "1"}}}}),
        Json({{"value", {{"s", kApart}}}}),
        Json({{"value", {{"s", kApart}}}}),
    });
    fx.check_eq((*out)["oneString"], one_string, "objects of one long string and their near misses");
    // One letter per call, in order. The string with a NUL, the one with a lone surrogate, the
    // object of two members and the one with a getter go as JSON text. An odd key does not prevent
    // the S form, as the name is sent as JSON text, nor does a missing prototype.
    fx.check_eq((*out)["oneStringKinds"], "SSJJJJS", "only the objects of one string that survives go as it");
    // The inner call starts from a listener while the outer call's event is still being
    // dispatched. If the two shared any half-written state, one would get the other's value or
    // none at all.
    fx.check_eq((*out)["callInCall"],
                Json::array({Json({{"value", {{"outer", 1}}}}), Json({{"value", {{"inner", 1}}}})}),
                "a call made while another call's event is on its way");
    // The inner call has no payload, so it is refused while the outer answer is still being handed
    // out. Both must arrive: the outer value unharmed and the refusal under its own number.
    fx.check_eq((*out)["answerInAnswer"],
                Json::array({Json({{"value", {{"outer", 2}}}}), "9100\n" + malformed}),
                "an answer given while another answer's event is on its way");
    // The page makes 300 calls with different names but reports only these four and a last granted
    // call. A stored name reused for the wrong call would show up as another number in the text.
    Json names = Json::array();
    for (int i : {0, 100, 200, 299})
      names.push_back({{"error", "Command test.none." + std::to_string(i) + " not allowed by ACL"}});
    names.push_back({{"value", {{"after", "names"}}}});
    fx.check_eq((*out)["manyNames"], names, "every call names its own command, past the names kept written");
    // The page guesses at an address made of 32 zeros. The fetch has to fail outright, as any
    // response at all would be reported as 'taken'.
    fx.check_eq((*out)["forgedUpload"], "refused", "a payload sent ahead to an address not the window's");
    fx.check_eq((*out)["dropped"], Json({{"error", "the command ended without an answer"}}),
                "a call without an answer is settled");
    // Made after all the refused and half-finished calls above, so it shows that none of them left
    // the channel stuck.
    fx.check_eq((*out)["after"], Json({{"value", {{"still", "here"}}}}), "the channel answers afterwards");
  }
  fx.finish();
}
}  // namespace

void add_channel_scenarios(ScenarioTable& table) {
  // These scenarios set only a script: they need nothing configured beforehand and have no checks
  // left for when the loop has ended.
  table["init_script"].script = init_script;
  table["invoke"].script = invoke_answers;
  table["frames"].script = frames;
  table["permission_texts"].script = permission_texts;
  table["events"].script = events;
  table["stale_reply"].script = stale_reply;
  table["large_bytes"].script = large_bytes;
  table["history_answers"].script = history_answers;
  table["argument_texts"].script = argument_texts;
}

}  // namespace tavro::webview::e2e
