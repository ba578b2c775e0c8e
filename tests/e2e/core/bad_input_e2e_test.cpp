// A page that sends what no page should: huge payloads, deeply nested
// arguments, names and keys that are not valid Unicode. Each call gets the
// answer it should, and the shell goes on serving.
#include "core_e2e.hpp"

namespace tavro::e2e::core {
namespace {

const std::string kCalls = R"(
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
  out.nulName = await call('tts_stop\u0000junk', {});
  out.after = await call('tts_stop', {});
  return out;
}
)";

TEST_F(CoreE2E, HugeNestedAndBrokenInputGetsAnswersAndTheShellGoesOn) {
  platform().serve_page("/app/robotics",
                        "<!doctype html><meta charset=utf-8><script>" + kCalls +
                            "addEventListener('load', () => run().then(out => fetch('/__report?key=bad', "
                            "{method: 'POST', body: JSON.stringify(out)})));</script>");
  start_shell({}, {{"PATH", (scratch() / "bin").string()}});  // no speech program: nothing is spoken
  auto out = report("bad", 120s);
  ASSERT_TRUE(out.is_object()) << out.dump();
  auto refused = [](const std::string& error) { return Json{{"ok", false}, {"error", error}}; };
  const Json ran = {{"ok", true}, {"value", nullptr}};
  const std::pair<const char*, Json> expected[] = {
      // A name outside the permission set never reaches the dispatcher.
      {"bigUnknown", refused("Command no_such_command not allowed by ACL")},
      {"bigSpeak", refused("invalid args `rate` for command `tts_speak`: invalid type: string \"no\", "
                           "expected a number")},
      {"bigBytes", ran},
      // The page's own engine cannot write the arguments as JSON text.
      {"deep", refused("Maximum call stack size exceeded.")},
      // Deeper than any panel's arguments: refused before the dispatcher.
      {"deepSpeak", refused("JSON arguments may nest at most 128 levels deep")},
      // Not a granted name that lost its last character.
      {"loneName", refused("Command tts_stop\uFFFD not allowed by ACL")},
      // The key arrives as "text\uFFFD": the call runs and lacks its text.
      {"loneKey",
       refused("invalid args `text` for command `tts_speak`: command tts_speak missing required key text")},
      // The whole name, NUL and all, is checked.
      {"nulName", refused(std::string("Command tts_stop") + '\0' + "junk not allowed by ACL")},
      {"after", ran},
  };
  // An answer that echoed a payload would be too large to print whole.
  for (const auto& [name, answer] : expected)
    EXPECT_TRUE(out[name] == answer) << name << " " << out[name].dump().substr(0, 300);
  EXPECT_TRUE(shell().running());
}

}  // namespace
}  // namespace tavro::e2e::core
