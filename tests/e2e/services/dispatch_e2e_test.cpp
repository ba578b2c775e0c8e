// The command dispatcher and the own-page gate as a page in the main window
// sees them: the exact answers for names, argument decoding and the gate.
#include "services_fixture.hpp"

using namespace tavro::e2e_services;

namespace {

struct Case {
  std::string name;
  std::string args;  // a JavaScript expression
  Json answer;       // {"ok":true,"value":...} or {"ok":false,"error":...}
};

Json value(Json v) {
  return {{"ok", true}, {"value", std::move(v)}};
}
Json error(const std::string& text) {
  return {{"ok", false}, {"error", text}};
}
Json invalid(const std::string& command, const std::string& key, const std::string& detail) {
  return error("invalid args `" + key + "` for command `" + command + "`: " + detail);
}
Json missing(const std::string& command, const std::string& key) {
  return invalid(command, key, "command " + command + " missing required key " + key);
}

// The page runs the calls one after another and reports all answers at once.
std::string calls_script(const std::vector<Case>& cases) {
  std::string list;
  for (const auto& c : cases) list += "[" + Json(c.name).dump() + ", " + c.args + "],\n";
  return "(async function () {\n var cases = [\n" + list +
         "];\n var out = [];\n for (var c of cases) out.push(await call(c[0], c[1]));\n report('answers', "
         "out);\n})();";
}

void expect_answers(const std::vector<Case>& cases, const Json& answers) {
  ASSERT_TRUE(answers.is_array()) << answers.dump();
  ASSERT_EQ(answers.size(), cases.size()) << answers.dump();
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(answers[i], cases[i].answer) << cases[i].name << " " << cases[i].args;
}

}  // namespace

// Speech is unavailable here: PATH holds only an empty folder, so even
// `which` cannot be found and nothing gets spoken.
TEST_F(ServicesE2E, DispatcherAnswersFromTheOwnPage) {
  FakeSpeech no_speech(FakeSpeech::Install::No);
  const std::vector<Case> cases = {
      // A name that no permission names is refused before the dispatcher;
      // a granted one that the dispatcher does not know is not found.
      {"TTS_STOP", "{}", error("Command TTS_STOP not allowed by ACL")},
      {"tts_stop ", "{}", error("Command tts_stop  not allowed by ACL")},
      {"tavro_update", "{}", error("Command tavro_update not allowed by ACL")},
      {"rimo_devtools", "{}", error("Command rimo_devtools not found")},
      {"rimo_set_options", "{}", error("Command rimo_set_options not found")},
      {"tts_stop", "{op: 'size'}", value(nullptr)},
      {"tts_available", "{}", value(false)},
      {"tts_speak", "{}", missing("tts_speak", "text")},
      {"tts_speak", "{Text: 'x'}", missing("tts_speak", "text")},
      {"tts_speak", "{text: 'x', rate: '1.2'}",
       invalid("tts_speak", "rate", "invalid type: string \"1.2\", expected a number")},
      {"tts_speak", "{text: 'x', lang: null, rate: null}", error("no tts backend")},
      {"tts_speak", "{text: '   '}", error("no tts backend")},
      {"tts_speak", "[]", missing("tts_speak", "text")},
      {"tts_available", "[1, 2]", value(false)},
      {"tavro_update_begin", "{filename: 'a.exe', total: -1}",
       invalid("tavro_update_begin", "total", "invalid value: integer `-1`, expected u64")},
      {"tavro_update_begin", "{filename: 'a.exe', total: 1.5}",
       invalid("tavro_update_begin", "total", "invalid type: floating point `1.5`, expected u64")},
      {"tavro_update_begin", "{total: 3}", missing("tavro_update_begin", "filename")},
      {"tavro_window_ctl", "{}", missing("tavro_window_ctl", "op")},
      {"tavro_window_ctl", "{op: 'size', width: '1'}",
       invalid("tavro_window_ctl", "width", "invalid type: string \"1\", expected a number")},
      {"tavro_window_ctl", "{op: 'Size'}", error("tavro_window_ctl: unknown op")},
      {"tavro_window_ctl", "{op: ' size'}", error("tavro_window_ctl: unknown op")},
      {"tavro_window_ctl", "{op: 'size '}", error("tavro_window_ctl: unknown op")},
      {"tavro_open_window", "{url: '/app/x'}", error("tavro_open_window: bad address")},
      {"tavro_open_window", "{url: 'http://app.tavro.test/app/x'}",
       error("tavro_open_window: foreign host refused")},
      {"tavro_open_window", "{url: 'https://sub.app.tavro.test/'}",
       error("tavro_open_window: foreign host refused")},
      {"tavro_open_window", "{url: 42}",
       invalid("tavro_open_window", "url", "invalid type: integer `42`, expected a string")},
      {"tavro_open_app_window", "{url: 'not an address'}", error("bad address")},
      {"tavro_open_app_window", "{url: 'https://evil.test/app/robotics'}", error("foreign host refused")},
      {"tavro_open_app_window", "{}", missing("tavro_open_app_window", "url")},
      {"tavro_gate_open", "{}", value(nullptr)},
      {"tavro_gate_show", "{}", value(nullptr)},
      {"tavro_gate_open", "{}", value(nullptr)},  // already visible: shown again, same answer
      {"tavro_app_ready", "{}", value(nullptr)},
  };
  add_page("dispatch", calls_script(cases));
  start_shell({address("dispatch")}, std::nullopt, {{"PATH", no_speech.dir().string()}});
  expect_answers(cases, report("answers"));
  EXPECT_TRUE(no_speech.calls().empty());
}

// Raw bytes as the payload: a typed array or an ArrayBuffer.
TEST_F(ServicesE2E, BytesPayloadReachesTheDispatcher) {
  FakeSpeech no_speech(FakeSpeech::Install::No);
  const std::vector<Case> cases = {
      {"tts_speak", "new Uint8Array([1, 2, 3])",
       invalid("tts_speak", "text",
               "command tts_speak expected a value for key text but the IPC call used a bytes payload")},
      {"tts_stop", "new Uint8Array([1])", value(nullptr)},
      {"tts_available", "new Uint8Array([]).buffer", value(false)},
  };
  add_page("bytes", calls_script(cases));
  start_shell({address("bytes")}, std::nullopt, {{"PATH", no_speech.dir().string()}});
  expect_answers(cases, report("answers"));
}

// Pages on another host of the platform may call commands, but they are not
// the application's own page.
TEST_F(ServicesE2E, GateRefusesThePlatformSubdomain) {
  const std::vector<Case> cases = {
      {"tavro_gate_open", "{}", error("gate: not the application's own page")},
      {"tavro_gate_show", "{}", error("gate: not the application's own page")},
      {"tavro_app_ready", "{}", error("ready: not the application's own page")},
  };
  add_page("sub", calls_script(cases));
  // The main window leaves its start page for the same page on a subdomain.
  add_page("start", "location.href = 'https://sub.app.tavro.test" + path("sub") + "?k=" + key() + "';");
  start_shell({address("start")});
  expect_answers(cases, report("answers"));
}

// A panel window opened under a label that may call commands is still not the
// own page; under the default label the permission check refuses first.
TEST_F(ServicesE2E, GateInFurtherWindows) {
  const std::vector<Case> battle = {
      {"tavro_gate_open", "{}", error("gate: not the application's own page")},
      {"tavro_gate_show", "{}", error("gate: not the application's own page")},
      {"tavro_app_ready", "{}", error("ready: not the application's own page")},
  };
  const std::vector<Case> game = {
      {"tavro_gate_open", "{}", error("Command tavro_gate_open not allowed by ACL")},
      {"tavro_app_ready", "{}", error("Command tavro_app_ready not allowed by ACL")},
  };
  std::string battle_script = calls_script(battle);
  std::string game_script = calls_script(game);
  add_page("battle", battle_script);
  add_page("game", "K = K + '-game';\n" + game_script);
  add_page("start",
           "(async function () {\n"
           " report('battle-open', await call('tavro_open_window', {url: '" +
               address("battle") +
               "', label: 'tavro-battle-1'}));\n"
               " report('game-open', await call('tavro_open_window', {url: '" +
               address("game") +
               "'}));\n"
               "})();");
  start_shell({address("start")});
  EXPECT_EQ(report("battle-open"), value(nullptr));
  EXPECT_EQ(report("game-open"), value(nullptr));
  expect_answers(battle, report("answers"));
  expect_answers(game, report("game-answers"));
}

// Input a page should never send: the shell answers each call in some way
// and keeps answering afterwards.
TEST_F(ServicesE2E, BadInputLeavesTheShellRunning) {
  FakeSpeech no_speech(FakeSpeech::Install::No);
  add_page("bad", R"JS(
(async function () {
  var out = {};
  var huge = 'x'.repeat(30 * 1024 * 1024);
  out.huge = await call('tts_speak', {text: huge});
  out.hugeChunk = await call('tts_available', {pad: huge});
  var deep = 'x';
  for (var i = 0; i < 100000; i++) deep = [deep];
  out.deep = await call('tts_speak', {text: deep});
  var deepObject = {};
  var cur = deepObject;
  for (var j = 0; j < 100000; j++) { cur.a = {}; cur = cur.a; }
  out.deepObject = await call('tts_stop', deepObject);
  out.loneName = await call('tts_stop\ud800', {});
  out.loneKey = await call('tts_speak', {'\udc00text': 'x', text: 'y\ud800'});
  out.after = await call('tts_available', {});
  report('answers', out);
})();
)JS");
  start_shell({address("bad")}, std::nullopt, {{"PATH", no_speech.dir().string()}});
  Json answers = report("answers", 120s);
  ASSERT_TRUE(answers.is_object()) << answers.dump();
  for (const char* name : {"huge", "hugeChunk", "deep", "deepObject", "loneName", "loneKey"}) {
    ASSERT_TRUE(answers.contains(name)) << name;
    EXPECT_TRUE(answers[name].contains("ok")) << name << ": " << answers[name].dump();
  }
  // Every call that reached the speech command got its own answer.
  if (answers["huge"]["ok"] == false && answers["huge"]["error"] != "no tts backend")
    ADD_FAILURE() << "huge text: " << answers["huge"].dump();
  EXPECT_EQ(answers["hugeChunk"], value(false));
  // A name with a lone surrogate is not the name without it.
  EXPECT_EQ(answers["loneName"]["ok"], false);
  EXPECT_EQ(answers["after"], value(false));
  EXPECT_TRUE(shell().running());
}
