// A page that sends what no page should: huge payloads, deeply nested
// arguments, names and keys that are not valid Unicode. Each call gets an
// answer or an error, and the shell goes on serving.
#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {

const std::string k_calls = R"(
async function call(name, args) {
  try { return {ok: true, value: await window.__TAVRO__.core.invoke(name, args)}; }
  catch (e) { return {ok: false, error: typeof e === 'string' ? e : 'js: ' + String(e && e.message || e)}; }
}
function nested(depth) { var a = []; for (var i = 0; i < depth; i++) a = [a]; return a; }
async function run() {
  var big = 'x'.repeat(40 * 1024 * 1024);
  var out = {};
  out.bigUnknown = await call('no_such_command', {text: big});
  out.bigSpeak = await call('tts_speak', {text: big, rate: 'no'});
  out.bigBytes = await call('tts_stop', new Uint8Array(3 * 1024 * 1024));
  out.deep = await call('tts_stop', {x: nested(100000)});
  out.deepSpeak = await call('tts_speak', {text: nested(5000)});
  out.loneName = await call('tts_stop\uD800', {});
  out.loneKey = await call('tts_speak', {'text\uDC00': 'x'});
  out.after = await call('tts_stop', {});
  return out;
}
)";

TEST_F(CoreE2E, HugeNestedAndBrokenInputGetsAnswersAndTheShellGoesOn) {
  platform().serve_page("/app/robotics",
                        "<!doctype html><meta charset=utf-8><script>" + k_calls +
                            "addEventListener('load', () => run().then(out => fetch('/__report?key=bad', "
                            "{method: 'POST', body: JSON.stringify(out)})));</script>");
  start_shell({}, {{"PATH", (scratch() / "bin").string()}});  // no speech program: nothing is spoken
  auto out = report("bad", 120s);
  ASSERT_TRUE(out.is_object()) << out.dump();
  for (const char* name :
       {"bigUnknown", "bigSpeak", "bigBytes", "deep", "deepSpeak", "loneName", "loneKey"}) {
    ASSERT_TRUE(out.contains(name)) << name;
    const auto& answer = out[name];
    EXPECT_TRUE(answer["ok"] == true || answer["error"].is_string())
        << name << " " << answer.dump().substr(0, 300);
  }
  // A name outside the permission set never reaches the dispatcher.
  EXPECT_EQ(out["bigUnknown"]["error"], "Command no_such_command not allowed by ACL");
  EXPECT_EQ(out["bigSpeak"]["ok"], false);
  EXPECT_EQ(out["loneKey"]["ok"], false);
  EXPECT_EQ(out["after"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(shell().running());
}

}  // namespace
}  // namespace tavro::e2e::core
