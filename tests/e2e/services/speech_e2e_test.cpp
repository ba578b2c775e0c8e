// Speech through the real shell: the page's commands and the desktop bridge's
// messages reaching a recording spd-say put first on PATH.
#include "services_fixture.hpp"

using namespace tavro::e2e_services;

namespace {

using Calls = std::vector<std::vector<std::string>>;
using Args = std::vector<std::string>;

const Json null_answer = {{"ok", true}, {"value", nullptr}};

// The speaking runs only (every stop request is "-C" alone).
Calls speaking(const Calls& calls) {
  Calls result;
  for (const auto& call : calls) {
    if (call != Args{"-C"}) result.push_back(call);
  }
  return result;
}

std::string dump(const Calls& calls) {
  std::string out;
  for (const auto& call : calls) {
    out += "[";
    for (const auto& arg : call) out += "'" + arg + "' ";
    out += "] ";
  }
  return out;
}

}  // namespace

TEST_F(ServicesE2E, SpeechCommandsRunTheProgram) {
  FakeSpeech speech;
  add_page("speak", R"JS(
(async function () {
  var out = [];
  out.push(await call('tts_available', {}));
  out.push(await call('tts_speak', {text: '-5 degrees', lang: 'fa-IR', rate: 1.065}));
  out.push(await call('tts_speak', {text: '  a b  ', lang: 'en_US', rate: 0.985}));
  out.push(await call('tts_speak', {text: 'x'.repeat(401), lang: null}));
  out.push(await call('tts_speak', {text: '\u0628'.repeat(400), lang: ''}));
  out.push(await call('tts_speak', {text: ' \n\t\u00a0\u3000 '}));
  out.push(await call('tts_speak', {text: ' '.repeat(400) + 'word', rate: 10}));
  out.push(await call('tts_stop', {}));
  report('answers', out);
})();
)JS");
  start_shell({address("speak")}, speech.dir());
  Json answers = report("answers");
  EXPECT_EQ(answers, Json::array({{{"ok", true}, {"value", true}},
                                  null_answer,
                                  null_answer,
                                  null_answer,
                                  null_answer,
                                  null_answer,
                                  null_answer,
                                  null_answer}));
  // Four speaking runs, each after its stop request, then the last stop.
  Calls calls = speech.wait_for_calls(9);
  const Calls expected = {
      {"-C"},
      {"-r", "7", "-l", "fa", "--", "-5 degrees"},
      {"-C"},
      {"-r", "-1", "-l", "en", "--", "  a b  "},
      {"-C"},
      {"-r", "0", "--", std::string(400, 'x')},
      {"-C"},
      {"-r", "0", "-l", "", "--",
       [] {
         std::string persian;
         for (int i = 0; i < 400; ++i) persian += "\u0628";
         return persian;
       }()},
      {"-C"},
  };
  // The speaking runs are not waited for, so a stop request may be recorded
  // before the run it follows: compare the stop requests and the speaking
  // runs each in their own order.
  EXPECT_EQ(speaking(calls), speaking(expected)) << dump(calls);
  EXPECT_EQ(calls.size(), expected.size()) << dump(calls);
}

TEST_F(ServicesE2E, WithoutTheProgramNothingIsSpoken) {
  FakeSpeech speech(FakeSpeech::Install::No);
  add_page("speak", R"JS(
(async function () {
  var out = [];
  out.push(await call('tts_available', {}));
  report('probed', out[0]);
  // Wait until the test has installed the program meanwhile.
  while (!(await fetch('/e2e/' + K + '/installed', {cache: 'no-store'})).ok) await sleep(100);
  out.push(await call('tts_available', {}));
  out.push(await call('tts_speak', {text: 'now'}));
  report('answers', out);
})();
)JS");
  start_shell({address("speak")}, speech.dir());
  EXPECT_EQ(report("probed"), (Json{{"ok", true}, {"value", false}}));
  speech.install();
  serve(path("installed"), "yes");
  // Availability stays as first found; speaking sees the program at once.
  EXPECT_EQ(report("answers"),
            Json::array({{{"ok", true}, {"value", false}}, {{"ok", true}, {"value", false}}, null_answer}));
  EXPECT_EQ(speaking(speech.wait_for_calls(2)), (Calls{{"-r", "0", "--", "now"}}));
}

// The desktop bridge: speak and stop messages, the probe, and pong.
TEST_F(ServicesE2E, BridgeSpeaksForPanelMessages) {
  FakeSpeech speech;
  add_page("panel", R"JS(
var pongs = 0;
window.addEventListener('message', function (e) {
  if (e.data && e.data.type === 'tavro.tts.pong') pongs++;
});
function post(message) { window.postMessage(message, '*'); }
(async function () {
  // Two speaks before the probe has answered: only the first is spoken.
  post({type: 'tavro.tts.speak', text: '  first  ', lang: 'en-US', rate: 1.5});
  post({type: 'tavro.tts.speak', text: 'second'});
  // A ping while the probe is pending sees "not available" too: ping until
  // the probe's answer is in.
  while (pongs === 0) {
    post({type: 'tavro.tts.ping'});
    await sleep(100);
  }
  // Defaults: no lang is fa-IR, a rate out of (0, 2] is 1; 2 is kept.
  post({type: 'tavro.tts.speak', text: 'third', rate: 2.5});
  post({type: 'tavro.tts.speak', text: 'fourth', rate: 2, lang: 7});
  post({type: 'tavro.tts.speak', text: ' '.repeat(500) + 'word'});
  post({type: 'tavro.tts.speak', text: 42});
  post({type: 'tavro.tts.stop'});
  post({type: 'tavro.tts.unknown'});
  post({type: 'other.speak', text: 'not ours'});
  post('tavro.tts.speak');
  post({type: 'tavro.tts.speak', text: 'last', rate: '1.5'});
  report('pong', {ponged: pongs > 0, desktop: window.__TAVRO_DESKTOP__ === true});
})();
)JS");
  start_shell({address("panel")}, speech.dir());
  EXPECT_EQ(report("pong"), (Json{{"ponged", true}, {"desktop", true}}));
  // first, third, fourth, stop, last: each speak sends its stop request first.
  Calls calls = wait_until(
      [&] { return speech.calls(); },
      [](const Calls& c) { return !c.empty() && c.back().size() > 1 && c.back().back() == "last"; });
  EXPECT_EQ(speaking(calls), (Calls{{"-r", "50", "-l", "en", "--", "first"},
                                    {"-r", "0", "-l", "fa", "--", "third"},
                                    {"-r", "100", "-l", "fa", "--", "fourth"},
                                    {"-r", "0", "-l", "fa", "--", "last"}}))
      << dump(calls);
  EXPECT_EQ(calls.size(), 9u) << dump(calls);
}

// The bridge cuts a text to 400 UTF-16 code units, which can split a pair: the
// lone half arrives as U+FFFD and the text is still spoken.
TEST_F(ServicesE2E, BridgeSpeaksATextCutInsideASurrogatePair) {
  FakeSpeech speech;
  add_page("panel", R"JS(
var pongs = 0;
window.addEventListener('message', function (e) {
  if (e.data && e.data.type === 'tavro.tts.pong') pongs++;
});
(async function () {
  while (pongs === 0) {
    window.postMessage({type: 'tavro.tts.ping'}, '*');
    await sleep(100);
  }
  window.postMessage({type: 'tavro.tts.speak', text: 'a'.repeat(399) + '\ud83d\ude00 and more'}, '*');
  window.postMessage({type: 'tavro.tts.speak', text: 'last'}, '*');
  report('pong', {ponged: true});
})();
)JS");
  start_shell({address("panel")}, speech.dir());
  EXPECT_EQ(report("pong"), (Json{{"ponged", true}}));
  Calls calls = wait_until(
      [&] { return speech.calls(); },
      [](const Calls& c) { return !c.empty() && c.back().size() > 1 && c.back().back() == "last"; });
  EXPECT_EQ(speaking(calls), (Calls{{"-r", "0", "-l", "fa", "--", std::string(399, 'a') + "\xef\xbf\xbd"},
                                    {"-r", "0", "-l", "fa", "--", "last"}}))
      << dump(calls);
}

// A stop before any probe answered true, and a ping with no program: no
// command is made for the stop and no pong comes.
TEST_F(ServicesE2E, BridgeWithoutSpeechStaysSilent) {
  FakeSpeech speech(FakeSpeech::Install::No);
  add_page("panel", R"JS(
var pongs = 0;
window.addEventListener('message', function (e) {
  if (e.data && e.data.type === 'tavro.tts.pong') pongs++;
});
(async function () {
  window.postMessage({type: 'tavro.tts.stop'}, '*');
  window.postMessage({type: 'tavro.tts.ping'}, '*');
  // Our own probe is answered after the bridge's, and a pong would follow
  // the bridge's answer at once; give it a moment all the same.
  var available = await call('tts_available', {});
  await sleep(1000);
  report('pong', {pongs: pongs, available: available});
})();
)JS");
  start_shell({address("panel")}, speech.dir());
  EXPECT_EQ(report("pong"), (Json{{"pongs", 0}, {"available", {{"ok", true}, {"value", false}}}}));
}

// The same page in a further window under the default label, which may call
// no command: the probe fails and no pong comes, while in the main window
// (the control) the pong arrives.
TEST_F(ServicesE2E, BridgeGivesNoPongWhereCommandsAreRefused) {
  FakeSpeech speech;
  const std::string ping_script = R"JS(
var pongs = 0;
window.addEventListener('message', function (e) {
  if (e.data && e.data.type === 'tavro.tts.pong') pongs++;
});
(async function () {
  window.postMessage({type: 'tavro.tts.ping'}, '*');
  var available = await call('tts_available', {});
  await sleep(1000);
  report('pong-' + (Q.get('role') || ''), {pongs: pongs, available: available});
  if (Q.get('role') === 'main') report('opened', await call('tavro_open_window', {url: location.href.replace('role=main', 'role=game')}));
})();
)JS";
  add_page("panel", ping_script);
  start_shell({address("panel", "&role=main")}, speech.dir());
  EXPECT_EQ(report("pong-main"), (Json{{"pongs", 1}, {"available", {{"ok", true}, {"value", true}}}}));
  EXPECT_EQ(report("opened"), null_answer);
  EXPECT_EQ(report("pong-game"),
            (Json{{"pongs", 0},
                  {"available", {{"ok", false}, {"error", "Command tts_available not allowed by ACL"}}}}));
}

// Messages from frames: a foreign site is ignored, a subdomain of the
// platform domain is handled.
TEST_F(ServicesE2E, BridgeTrustsOnlyPlatformFrames) {
  FakeSpeech speech;
  add_page("frame", R"JS(
parent.postMessage({type: 'tavro.tts.speak', text: 'from ' + location.hostname}, '*');
parent.postMessage({type: 'frame.done', host: location.hostname}, '*');
)JS");
  add_page("panel", R"JS(
var pongs = 0;
var done = [];
window.addEventListener('message', function (e) {
  if (!e.data) return;
  if (e.data.type === 'tavro.tts.pong') pongs++;
  if (e.data.type === 'frame.done') done.push(e.data.host);
});
function frame(host) {
  var f = document.createElement('iframe');
  f.src = 'https://' + host + location.pathname.replace(/panel$/, 'frame') + location.search;
  document.body.appendChild(f);
}
(async function () {
  window.postMessage({type: 'tavro.tts.ping'}, '*');
  while (pongs === 0) await sleep(50);
  frame('evil.test');
  while (done.length < 1) await sleep(50);
  frame('sub.app.tavro.test');
  while (done.length < 2) await sleep(50);
  report('done', done);
})();
)JS");
  start_shell({address("panel")}, speech.dir());
  EXPECT_EQ(report("done"), Json::array({"evil.test", "sub.app.tavro.test"}));
  Calls calls =
      wait_until([&] { return speaking(speech.calls()); }, [](const Calls& c) { return !c.empty(); });
  EXPECT_EQ(calls, (Calls{{"-r", "0", "-l", "fa", "--", "from sub.app.tavro.test"}})) << dump(calls);
}
