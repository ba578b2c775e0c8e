// Self-update on the real testbed shell: the page under the panel address
// drives the three update commands through the command channel, and the
// installers are the signed fixtures of tests/shell/update (made at test time).
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <tavro/e2e/fixture.hpp>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The path serve_scenario uses unless a test names another. The two-shell test puts its second
// page below it, at /app/robotics/swapper, so that both pages can be served at once.
const std::string kPanelPath = "/app/robotics";

// Reads in binary mode, so that the bytes can be compared with what the shell wrote. A file that
// cannot be opened gives an empty string and no error.
std::string bytes_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Encodes with the standard alphabet and padding: "ABC" gives QUJD, "AB" gives QUI= and "A" gives
// QQ==. The page's sizeOf() reads the '=' signs at the end to get the byte count back, so the
// padding must stay.
std::string base64_of(const std::string& raw) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size and not i < size - 2, as the unsigned subtraction would wrap for
  // inputs shorter than two bytes.
  for (; i + 2 < raw.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and set the bits of its neighbours in v.
    unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One or two bytes are left over. For "A", v is 0x410000: bits 18 to 23 give 16 (Q), bits 12 to
  // 17 give 16 (Q), and two '=' fill the group.
  if (i < raw.size()) {
    unsigned v = (unsigned char)raw[i] << 16 | (i + 1 < raw.size() ? (unsigned char)raw[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < raw.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

fs::path fixture(const std::string& name) {
  return fs::path(TAVRO_UPDATE_FIXTURES) / name;
}

std::string base64_of_file(const fs::path& path) {
  return base64_of(bytes_of_file(path));
}

// Helpers every scenario page has: call() answers {ok, v} or {ok:false, e};
// send(name, file) runs begin, chunks and install for a fixture given as
// base64 in FILES; events collects the progress events (payload key order
// kept).
constexpr const char* kPageHelpers = R"JS(
const T = () => window.__TAVRO__;
const call = (name, args) => T().core.invoke(name, args === undefined ? {} : args)
  .then(v => ({ ok: true, v }), e => ({ ok: false, e }));
const events = [];
const sleep = ms => new Promise(r => setTimeout(r, ms));
// A hang guard only: progress events come on later turns of the loop.
async function waitEvents(n) { for (let i = 0; i < 3000 && events.length < n; ++i) await sleep(20); }
const sizeOf = data => Math.floor(data.length / 4) * 3 - (data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0);
async function send(name, file, chunk) {
  const data = FILES[file];
  const size = sizeOf(data);
  const begin = await call('tavro_update_begin', { filename: name, total: size });
  const first = events.length;
  let last = null, chunks = 0;
  for (let i = 0; i < data.length; i += chunk, ++chunks)
    last = await call('tavro_update_chunk', { data: data.slice(i, i + chunk) });
  await waitEvents(first + chunks);
  const progress = events.slice(first);
  const install = await call('tavro_update_install');
  return { begin, last, install, size, progress };
}
async function report(body, key = 'result') {
  await fetch('/__report?key=' + key, { method: 'POST', body: JSON.stringify(body) });
}
addEventListener('load', async () => {
  try {
    await T().event.listen('tavro://update-progress', e => events.push({ keys: Object.keys(e.payload), p: e.payload }));
    await report(await scenario());
  } catch (e) {
    await report({ thrown: String(e && e.stack || e) });
  }
});
)JS";

// Each scenario follows the same course: serve_scenario() registers a page, start_shell() starts
// the testbed that loads it, result() waits for what the page reports, and the test then compares
// the answers with the files on disk and the record of started programs. The page has to be
// registered before the shell starts. All paths lie below scratch(), so nothing depends on the
// user's own temporary folder.
class UpdateE2e : public tavro::e2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function alone, so it has to
    // be asked for here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    fs::create_directories(tmp());
    // Comes first in the PATH that start_shell() sets; tests that need an xdg-open of their own
    // write it here.
    fs::create_directories(bin());
  }

  fs::path tmp() const { return scratch() / "tmp"; }
  fs::path bin() const { return scratch() / "bin"; }
  // Made by the shell below its TMPDIR, not by SetUp.
  fs::path folder() const { return tmp() / "tavro-update"; }

  // The path that a successful begin or install answered, when it is the
  // file `name` in a place of its own inside the folder; else empty.
  std::string placed(const json& answer, const std::string& name) {
    // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value. The test on the next line then keeps get<std::string>() from throwing on an error
    // answer.
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    if (answer["ok"] != true || !answer["v"].is_string()) return "";
    const fs::path path = answer["v"].get<std::string>();
    EXPECT_EQ(path.filename(), name) << path;
    // Two levels up, since each download has a directory of its own: tavro-update/<own
    // directory>/<name>.
    EXPECT_EQ(path.parent_path().parent_path(), folder()) << path;
    return path.string();
  }
  // The record of started programs, handed to them in TAVRO_FIXTURE_RAN. A line is a word and a
  // process id: "ran" from the AppImage fixture, "script" from the script of the two-shell test.
  fs::path ran() const { return scratch() / "ran"; }

  // Serves the panel page (or the page at `path`) running `scenario_js` (the
  // body of an async function); FILES holds the fixtures and `raw` as base64.
  void serve_scenario(const std::string& scenario_js, const std::vector<std::string>& files = {},
                      const std::map<std::string, std::string>& raw = {},
                      const std::string& path = kPanelPath) {
    // Goes into the page through dump(), as JSON text is also a valid JavaScript object literal.
    // The contents are base64, so no byte of a fixture can end the string or the script element.
    json table = json::object();
    for (const auto& file : files) table[file] = base64_of_file(fixture(file));
    for (const auto& [name, bytes] : raw) table[name] = base64_of(bytes);
    // The scenario is wrapped in an async function, so it can await calls and return a value; the
    // load handler in the helpers sends that value as the report. The handler runs after the whole
    // script was read, which is why scenario() may stand behind it.
    std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>update</title></head><body><script>"
        "const FILES = " +
        table.dump() + ";\n" + kPageHelpers + "\nasync function scenario() {\n" + scenario_js +
        "\n}\n</script></body></html>";
    platform().serve_page(path, html);
  }

  // `linger`: how many seconds a started AppImage fixture stays before it ends.
  std::unique_ptr<tavro::e2e::Child> start_shell(std::vector<std::string> args = {},
                                                 const std::string& linger = "60") {
    tavro::e2e::ChildOptions options;
    options.args = std::move(args);
    // Makes the download folder land in tmp(). Two shells started by one test therefore share the
    // folder, which the two-shell test needs.
    options.env_set["TMPDIR"] = tmp().string();
    // bin() stands before the system directories, so an xdg-open written there is found before an
    // installed one.
    options.env_set["PATH"] = bin().string() + ":/usr/bin:/bin";
    options.env_set["TAVRO_FIXTURE_RAN"] = ran().string();
    // With the default of 60 the installer is still alive when a test looks for it after the
    // shell's exit; "0" suits tests that start many.
    options.env_set["TAVRO_FIXTURE_LINGER"] = linger;
    options.env_set["TAVRO_SHARED_SIGNIN"] = "0";
    return start_testbed(options);
  }

  // Waits for the page's report, at most `guard`. No report fails the test and prints what the
  // shell wrote; an exception in the scenario arrives as "thrown" and fails it too. In the first
  // case the caller gets an empty object, so its own expectations still run and may fail as well.
  json result(tavro::e2e::Child& shell, std::chrono::milliseconds guard = std::chrono::minutes(2)) {
    auto body = platform().wait_report("result", guard);
    EXPECT_TRUE(body.has_value()) << "the page reported nothing; the shell wrote:\n"
                                  << shell.err() << shell.out();
    if (body && body->contains("thrown")) ADD_FAILURE() << body->dump();
    return body.value_or(json::object());
  }

  // Reads the record as pairs of words and keeps the ids of the "ran" lines. A record that was
  // never written gives an empty list, which the refusal test takes as "nothing was started".
  std::vector<pid_t> installer_pids() {
    std::vector<pid_t> pids;
    std::ifstream in(ran());
    for (std::string word, pid; in >> word >> pid;)
      if (word == "ran") pids.push_back(static_cast<pid_t>(std::stol(pid)));
    return pids;
  }

  // How many lines of the record of started programs begin with `word`.
  std::size_t started(const std::string& word) {
    // The space after the word is part of the match, so "ran" counts "ran 4711" but no longer word
    // that begins the same. A missing record counts as 0.
    std::size_t count = 0;
    std::ifstream in(ran());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(word + " ")) ++count;
    return count;
  }
};

// The whole good path. The name sent has a directory and a space in it, and the file is expected
// as GoodSetup.AppImage: the directory is dropped and the space removed. Chunks of 4096 characters
// make the fixture go over in several calls.
TEST_F(UpdateE2e, SignedAppImageIsStartedAndTheShellExitsWhileItRuns) {
  serve_scenario(R"JS(
    return { sent: await send('../x/Good Setup.AppImage', 'good-setup.appimage', 4096) };
  )JS",
                 {"good-setup.appimage"});
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell);
  const std::string path = placed(r["sent"]["begin"], "GoodSetup.AppImage");
  // Install answers the same path as begin did, so a page can rely on the first answer.
  EXPECT_EQ(r["sent"]["install"], (json{{"ok", true}, {"v", path}})) << r.dump();
  const json& progress = r["sent"]["progress"];
  // One progress event for each chunk. The base64 length is rounded up to chunks of 4096; size * 4
  // / 3 leaves out the padding, which cannot change the result because 4096 is a multiple of 4.
  // For 10000 bytes the formula has 13333 characters where the text has 13336, and both make 4
  // chunks.
  ASSERT_EQ(progress.size(), (r["sent"]["size"].get<std::size_t>() * 4 / 3 + 4095) / 4096) << r.dump();
  const json& last = progress.back();
  // Compared as an array, so the order of the keys counts as well as their names.
  EXPECT_EQ(last["keys"], (json{"received", "total", "percent"}));
  EXPECT_EQ(last["p"]["received"], r["sent"]["size"]);
  EXPECT_EQ(last["p"]["total"], r["sent"]["size"]);
  EXPECT_EQ(last["p"]["percent"], 100);

  // Nobody stops the shell here: it has to end by itself, with code 0, after the installer was
  // started.
  auto code = shell->wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << "the shell did not exit after starting the installer";
  EXPECT_EQ(*code, 0);
  auto pids = installer_pids();
  ASSERT_EQ(pids.size(), 1u) << "the installer did not run exactly once";
  // Signal 0 delivers nothing and reports whether the process exists. The installer must outlive
  // the shell; it is killed right after, so that it does not stay for the rest of its 60 seconds.
  EXPECT_EQ(::kill(pids[0], 0), 0) << "the installer ended with the shell";
  ::kill(pids[0], SIGKILL);
}

// One shell takes all ten files in turn, so the test also shows that a refused install leaves it
// ready for the next download. The expected texts tell three cases apart: no signature, a
// signature that does not hold, and one by somebody other than the publisher.
TEST_F(UpdateE2e, UnsignedTamperedAndForeignInstallersAreRefused) {
  const std::vector<std::string> files = {
      "unsigned-setup.appimage", "tampered-setup.appimage", "foreign-setup.appimage", "unsigned-setup.deb",
      "tampered-setup.deb",      "foreign-setup.deb",       "unsigned-setup.exe",     "tampered-setup.msi",
      "foreign-setup.exe",       "nested-setup.exe"};
  serve_scenario(R"JS(
    const out = {};
    for (const file of Object.keys(FILES)) out[file] = (await send(file, file, 65536)).install;
    out.after = await call('tavro_update_begin', { filename: 'still-alive.deb' });
    return out;
  )JS",
                 files);
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell);
  // Has an entry for each name in `files`; a fixture added there needs its answer here, or it is
  // sent without being checked.
  const std::map<std::string, std::string> expected = {
      {"unsigned-setup.appimage", "installer not signed"},
      {"tampered-setup.appimage", "installer signature invalid"},
      {"foreign-setup.appimage", "installer not from the publisher"},
      {"unsigned-setup.deb", "installer not signed"},
      {"tampered-setup.deb", "installer signature invalid"},
      {"foreign-setup.deb", "installer not from the publisher"},
      {"unsigned-setup.exe", "installer not signed"},
      {"tampered-setup.msi", "installer signature invalid"},
      {"foreign-setup.exe", "installer not from the publisher"},
      {"nested-setup.exe", "installer not from the publisher"},
  };
  for (const auto& [file, text] : expected) EXPECT_EQ(r[file], (json{{"ok", false}, {"e", text}})) << file;
  // A begin after ten refusals still works.
  EXPECT_EQ(r["after"]["ok"], true);
  EXPECT_TRUE(installer_pids().empty());
  // A refusal must not end the shell; only a started installer does that in these tests.
  EXPECT_TRUE(shell->running());
}

// The steps run in one shell and build on each other, so their order matters. The two calls
// without a download must come before the first begin, and each later begin replaces the download
// before it.
TEST_F(UpdateE2e, EdgeCasesOfNamesChunksAndSizes) {
  serve_scenario(R"JS(
    const o = {};
    o.noDownloadChunk = await call('tavro_update_chunk', { data: 'QUJD' });
    o.noDownloadInstall = await call('tavro_update_install');
    o.names = {};
    for (const n of ['../../x/Setup 2.0.EXE.', 'dl\\setup.msi', '.exe', 'setup.tar.gz', '...',
                     'a'.repeat(124) + '.exe', 'a'.repeat(125) + '.exe'])
      o.names[n] = await call('tavro_update_begin', { filename: n });
    o.totalNegative = await call('tavro_update_begin', { filename: 'x.deb', total: -1 });
    o.totalFraction = await call('tavro_update_begin', { filename: 'x.deb', total: 1.5 });

    o.abcd = await call('tavro_update_begin', { filename: 'abcd.deb', total: null });
    o.chunks = [];
    for (const d of ['QUJD', 'RA==', 'QQ==garbage!', 'QQ', 'Q', 'Q Q\r\n', '', 'QQ-', 'QQ_'])
      o.chunks.push(await call('tavro_update_chunk', { data: d }));
    o.abcdInstall = await call('tavro_update_install');
    o.percents = [];
    for (const [total, data] of [[200, 'QQ=='], [3, 'QUI='], [1000, 'QQ=='], [1, 'QUI=']]) {
      await call('tavro_update_begin', { filename: 'p.deb', total });
      const before = events.length;
      await call('tavro_update_chunk', { data });
      await waitEvents(before + 1);
      o.percents.push(events[events.length - 1].p);
    }
    o.incomplete = (await call('tavro_update_begin', { filename: 'empty.deb' }),
                    await call('tavro_update_install'));
    await call('tavro_update_begin', { filename: 'more.deb', total: 2 });
    await call('tavro_update_chunk', { data: 'QUJD' });
    o.mismatch = await call('tavro_update_install');
    await call('tavro_update_chunk', { data: 'QUJD' });
    o.mismatchAgain = await call('tavro_update_install');
    o.first = await call('tavro_update_begin', { filename: 'same.deb' });
    await call('tavro_update_chunk', { data: 'QUJD' });
    o.second = await call('tavro_update_begin', { filename: 'x/same.deb' });
    return o;
  )JS");
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell);
  // These two build the objects that the page's call() makes, {ok:false, e} and {ok:true, v}, so
  // an answer is compared as a whole.
  auto error = [](const std::string& text) { return json{{"ok", false}, {"e", text}}; };
  auto value = [](json v) { return json{{"ok", true}, {"v", std::move(v)}}; };
  EXPECT_EQ(r["noDownloadChunk"], error("no download in progress"));
  EXPECT_EQ(r["noDownloadInstall"], error("no download in progress"));
  const json& names = r["names"];
  // The directory, the space and the dot at the end go; the capitals of the extension stay. Called
  // for the checks inside placed(), not for the path it returns.
  placed(names["../../x/Setup 2.0.EXE."], "Setup2.0.EXE");
  placed(names["dl\\setup.msi"], "setup.msi");
  // A bare ".exe" is refused for its kind, while "..." below is refused as a name.
  EXPECT_EQ(names[".exe"], error("unsupported installer kind"));
  EXPECT_EQ(names["setup.tar.gz"], error("unsupported installer kind"));
  EXPECT_EQ(names["..."], error("bad installer name"));
  // The limit on the length: 124 letters and ".exe" make 128 characters and pass, one letter more
  // makes 129 and is refused.
  placed(names[std::string(124, 'a') + ".exe"], std::string(124, 'a') + ".exe");
  EXPECT_EQ(names[std::string(125, 'a') + ".exe"], error("bad installer name"));
  EXPECT_EQ(r["totalNegative"]["ok"], false);
  // Looks for a part of the text, so the rest of the message may change without breaking the test.
  EXPECT_NE(r["totalNegative"]["e"].get<std::string>().find("invalid args `total`"), std::string::npos);
  EXPECT_EQ(r["totalFraction"]["ok"], false);

  // Each answer is the running total of decoded bytes. QUJD brings 3 and RA== one more; text after
  // the padding is ignored (5) and missing padding is accepted (6). A lone Q holds six bits, less
  // than a byte, so the total stays 6. Blanks and line ends are skipped (7), and an empty chunk
  // adds nothing. The characters '-' and '_' of the URL alphabet are refused.
  EXPECT_EQ(r["chunks"], (json{value(3), value(4), value(5), value(6), value(6), value(7), value(7),
                               error("bad base64"), error("bad base64")}));
  // The file holds the 7 bytes received (any other size is "incomplete
  // download"); the next begin removed it, as it was never started.
  EXPECT_EQ(r["abcdInstall"], error("installer damaged"));
  EXPECT_FALSE(fs::exists(fs::path(placed(r["abcd"], "abcd.deb")).parent_path()));
  // The percentage is rounded and capped: 1 of 200 is 0.5 and becomes 1, 2 of 3 is 66.7 and
  // becomes 67, 1 of 1000 is 0.1 and becomes 0. With 2 bytes for a total of 1 it stays at 100.
  EXPECT_EQ(r["percents"], (json{{{"received", 1}, {"total", 200}, {"percent", 1}},
                                 {{"received", 2}, {"total", 3}, {"percent", 67}},
                                 {{"received", 1}, {"total", 1000}, {"percent", 0}},
                                 {{"received", 2}, {"total", 1}, {"percent", 100}}}));
  // This download was begun and then installed without a single chunk.
  EXPECT_EQ(r["incomplete"], error("incomplete download"));
  // Three bytes arrived where begin had announced two.
  EXPECT_EQ(r["mismatch"], error("size mismatch"));
  // The same answer again, and not "no download in progress": a failed install does not end the
  // download.
  EXPECT_EQ(r["mismatchAgain"], error("size mismatch"));
  // A second begin of a name is a separate download; the unfinished one goes.
  const std::string first = placed(r["first"], "same.deb");
  const std::string second = placed(r["second"], "same.deb");
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(fs::path(first).parent_path()));
  // Begin creates the file at once, so it is there, empty, before the first chunk.
  EXPECT_EQ(fs::file_size(second), 0u);
  EXPECT_TRUE(shell->running());
}

// A signed .deb is handed to xdg-open; without one on PATH the answer names
// the missing program and the shell stays.
TEST_F(UpdateE2e, DebWithoutXdgOpenIsProgramNotFound) {
  serve_scenario(R"JS(
    return { sent: await send('setup.deb', 'good-setup.deb', 65536) };
  )JS",
                 {"good-setup.deb"});
  // Built by hand, as start_shell() would add /usr/bin and /bin to PATH, where an xdg-open may be
  // installed.
  tavro::e2e::ChildOptions options;
  options.env_set["TMPDIR"] = tmp().string();
  options.env_set["PATH"] = bin().string();  // nothing in it
  options.env_set["TAVRO_SHARED_SIGNIN"] = "0";
  auto shell = start_testbed(options);
  ASSERT_TRUE(shell);
  json r = result(*shell);
  EXPECT_EQ(r["sent"]["install"],
            (json{{"ok", false}, {"e", "Failed to start installer: program not found"}}));
  EXPECT_TRUE(shell->running());
}

TEST_F(UpdateE2e, SignedDebGoesToXdgOpen) {
  const fs::path record = scratch() / "xdg-open.args";
  {
    // The braces close the file before the shell can run it, so the script is complete on disk by
    // then.
    std::ofstream fake(bin() / "xdg-open");
    // The script writes its arguments one to a line into a .tmp file and renames that, so the
    // record appears under its final name with its whole content.
    fake << "#!/bin/sh\nprintf '%s\\n' \"$@\" >" << record.string() << ".tmp && /bin/mv " << record.string()
         << ".tmp " << record.string() << "\n";
  }
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started as a program.
  fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  serve_scenario(R"JS(
    return { sent: await send('setup.deb', 'good-setup.deb', 65536) };
  )JS",
                 {"good-setup.deb"});
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell);
  EXPECT_EQ(r["sent"]["install"]["ok"], true) << r.dump();
  // wait_exit gives an empty optional when time runs out, which is not equal to 0; this line
  // therefore checks both that the shell ended and how.
  EXPECT_EQ(shell->wait_exit(std::chrono::seconds(30)), 0);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  // The opener's first argument has to be the very path that install answered.
  EXPECT_EQ(line, placed(r["sent"]["install"], "setup.deb"));
}

// Names that try to climb out, with either kind of slash, a NUL byte or great length. What counts
// is the part after the last separator: '/tmp/tavro-update/../../x.deb' is taken as x.deb and
// placed like any other.
TEST_F(UpdateE2e, PathTricksNeverLeaveTheFolder) {
  serve_scenario(R"JS(
    const tricks = [];
    for (const n of ['../../../etc/evil.deb', '/etc/evil.deb', '..\\..\\evil.exe', 'evil\u0000/../x.msi',
                     '.'.repeat(10000) + 'evil.appimage', 'x'.repeat(10000) + '.exe', '/tmp/tavro-update/../../x.deb'])
      tricks.push(await call('tavro_update_begin', { filename: n }));
    return { tricks };
  )JS");
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell);
  // The expected file names in the order of the page's list; an empty one stands for "bad
  // installer name". Ten thousand leading dots are dropped and leave evil.appimage, while ten
  // thousand letters are too long.
  const std::vector<std::string> names = {"evil.deb",      "evil.deb", "evil.exe", "x.msi",
                                          "evil.appimage", "",         "x.deb"};
  // Fatal, because the loop below uses one index for both lists.
  ASSERT_EQ(r["tricks"].size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) {
      EXPECT_EQ(r["tricks"][i], (json{{"ok", false}, {"e", "bad installer name"}}));
    } else {
      SCOPED_TRACE(i);
      placed(r["tricks"][i], names[i]);
    }
  }
  // Whatever the names tried, the folder must be the sole entry of the temporary directory.
  for (const auto& entry : fs::directory_iterator(tmp()))
    EXPECT_EQ(entry.path().filename(), "tavro-update") << "written outside the folder: " << entry.path();
  EXPECT_TRUE(shell->running());
}

// The fifty megabytes are the base64 text. The small chunk after it shows that the channel still
// works and that the total goes on from the right place.
TEST_F(UpdateE2e, FiftyMegabyteChunkIsTakenWhole) {
  serve_scenario(R"JS(
    const begin = await call('tavro_update_begin', { filename: 'big.deb' });
    const big = await call('tavro_update_chunk', { data: 'QUJD'.repeat(50 * 1024 * 1024 / 4) });
    const after = await call('tavro_update_chunk', { data: 'QUJD' });
    return { begin, big, after };
  )JS");
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell);
  // 52428800 characters are 13107200 groups of four, and each group decodes to 3 bytes: 39321600
  // in all.
  const std::uint64_t bytes = 50ull * 1024 * 1024 / 4 * 3;
  EXPECT_EQ(r["big"], (json{{"ok", true}, {"v", bytes}}));
  EXPECT_EQ(r["after"], (json{{"ok", true}, {"v", bytes + 3}}));
  EXPECT_EQ(fs::file_size(placed(r["begin"], "big.deb")), bytes + 3);
  EXPECT_TRUE(shell->running());
}

// 256 workers keep that many calls under way. The test of `next` and its increment have no await
// between them, so exactly a million calls are made. The answers may settle in another order than
// the calls, hence the largest total is kept and not the latest.
TEST_F(UpdateE2e, MillionTinyChunksAreAllCounted) {
  serve_scenario(R"JS(
    const begin = await call('tavro_update_begin', { filename: 'tiny.deb' });
    const N = 1000000, inFlight = 256;
    let next = 0, last = 0, failed = 0;
    const t0 = performance.now();
    async function worker() {
      while (next < N) {
        ++next;
        const a = await call('tavro_update_chunk', { data: 'QQ==' });
        if (a.ok) last = Math.max(last, a.v); else ++failed;
      }
    }
    await Promise.all(Array.from({ length: inFlight }, worker));
    return { begin, last, failed, ms: performance.now() - t0 };
  )JS");
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell, std::chrono::minutes(25));
  // Each chunk is one byte, so the highest running total equals the number of chunks when none was
  // lost.
  EXPECT_EQ(r["last"], 1000000);
  EXPECT_EQ(r["failed"], 0);
  // The time is printed for the reader; no limit is set on it beyond the guard.
  std::cout << "a million chunks took " << r["ms"] << " ms\n";
  EXPECT_EQ(fs::file_size(placed(r["begin"], "tiny.deb")), 1000000u);
  EXPECT_TRUE(shell->running());
}

// Another shell of the same user keeps beginning a download of the same name
// and filling it with a shell script of the same size, while this shell
// sends the signed AppImage and installs it, over and over. Whatever install
// answers, the only program that ever starts is the checked AppImage.
TEST_F(UpdateE2e, AnotherShellCannotSwapTheInstallerBetweenCheckAndStart) {
  const std::string image = bytes_of_file(fixture("good-setup.appimage"));
  // Leaves a "script" line in the record if it is ever run. The '#' at the end opens a comment
  // that takes in the padding added below.
  std::string script = "#!/bin/sh\necho \"script $$\" >>\"$TAVRO_FIXTURE_RAN\"\nexit 0\n#";
  // Also keeps the subtraction below from wrapping, as the sizes are unsigned.
  ASSERT_LT(script.size() + 1, image.size());
  // Pads to exactly the size of the image, so the size announced to begin cannot tell the two
  // apart. With an image of 5000 bytes and a script of 100, 4899 letters and one line end are
  // added.
  script.append(image.size() - script.size() - 1, 'x').push_back('\n');
  // The loop never returns, so this page sends no "result"; it reports once under a key of its
  // own, after 20 full cycles.
  serve_scenario(R"JS(
    for (let cycles = 1; ; ++cycles) {
      await call('tavro_update_begin', { filename: 'Setup.AppImage', total: sizeOf(FILES.script) });
      await call('tavro_update_chunk', { data: FILES.script });
      if (cycles === 20) report({ cycles }, 'swapper');
    }
  )JS",
                 {}, {{"script", script}}, kPanelPath + "/swapper");
  // The image goes in one chunk: the race is between whole downloads.
  serve_scenario(R"JS(
    for (;;) await send('Setup.AppImage', 'good-setup.appimage', 1 << 20);
  )JS",
                 {"good-setup.appimage"});

  auto swapper = start_shell({platform().url(kPanelPath + "/swapper")}, "0");
  ASSERT_TRUE(swapper);
  // The race is worth running only once the other shell is really swapping, so the first run waits
  // for its report.
  ASSERT_TRUE(platform().wait_report("swapper", std::chrono::minutes(2)))
      << "the other shell does not swap; it wrote:\n"
      << swapper->err();
  // Each run of this shell ends 0.9 s after its first started installer.
  constexpr int kRuns = 3;
  for (int run = 1; run <= kRuns; ++run) {
    auto shell = start_shell({}, "0");
    ASSERT_TRUE(shell);
    auto code = shell->wait_exit(std::chrono::minutes(3));
    ASSERT_TRUE(code.has_value()) << "run " << run << " never started an installer:\n" << shell->err();
    EXPECT_EQ(*code, 0) << "run " << run << ":\n" << shell->err();
    EXPECT_EQ(started("script"), 0u) << "run " << run << " started the other shell's script";
    // The record is kept across runs, so after one such start all later runs would fail in the
    // same way.
    if (started("script") != 0) break;
  }
  // Had the other shell ended early, the runs would have met no rival and proved little.
  EXPECT_TRUE(swapper->running()) << swapper->err();
  // Stopped before the last count and the look into the folder, so that it changes neither
  // meanwhile.
  swapper->stop();
  EXPECT_EQ(started("script"), 0u);
  // Each run started the checked image at least once: install did succeed.
  EXPECT_GE(started("ran"), static_cast<std::size_t>(kRuns));
  // The other shell never started its downloads, so each of its begins
  // removed the one before: at most its last is left.
  std::size_t scripts = 0;
  for (const auto& place : fs::directory_iterator(folder())) {
    if (!place.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(place.path()))
      if (bytes_of_file(file.path()) == script) ++scripts;
  }
  EXPECT_LE(scripts, 1u);
}

// The opener reads a .deb seconds after install answered. Neither a chunk
// after the install nor a new download of the same name reaches what it reads.
TEST_F(UpdateE2e, DebHandedToTheOpenerCannotBeChangedAfterItsCheck) {
  // The opener waits until this file exists. The test thus decides when the .deb is read: after
  // the page has tried to change it.
  const fs::path gate = scratch() / "gate";
  const fs::path record = scratch() / "opened.deb";
  {
    std::ofstream fake(bin() / "xdg-open");
    // The loop also ends when the directory of the gate is gone, so an opener left by a failed
    // test does not wait for ever. The copy is renamed when complete, so the record exists only as
    // a whole file.
    fake << "#!/bin/sh\n"
         << "gate='" << gate.string() << "'\n"
         << "while [ ! -e \"$gate\" ] && [ -d \"${gate%/*}\" ]; do /bin/sleep 0.05; done\n"
         << "/bin/cat \"$1\" >'" << record.string() << ".tmp' && /bin/mv '" << record.string() << ".tmp' '"
         << record.string() << "'\n";
  }
  fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  serve_scenario(R"JS(
    const sent = await send('setup.deb', 'good-setup.deb', 65536);
    const other = FILES['tampered-setup.deb'];
    const chunkAfter = await call('tavro_update_chunk', { data: other });
    const beginAgain = await call('tavro_update_begin', { filename: 'setup.deb', total: sizeOf(other) });
    const chunkAgain = await call('tavro_update_chunk', { data: other });
    return { install: sent.install, chunkAfter, beginAgain, chunkAgain };
  )JS",
                 {"good-setup.deb", "tampered-setup.deb"});
  auto shell = start_shell();
  ASSERT_TRUE(shell);
  json r = result(*shell);
  ASSERT_EQ(r["install"]["ok"], true) << r.dump();
  // Error 13 is EACCES: the system refuses the write to the file that was handed over, where a
  // missing download would have been answered with "no download in progress".
  EXPECT_EQ(r["chunkAfter"], (json{{"ok", false}, {"e", "Permission denied (os error 13)"}}));
  EXPECT_EQ(r["beginAgain"]["ok"], true) << r.dump();
  EXPECT_NE(r["beginAgain"]["v"], r["install"]["v"])
      << "a new download must not take the started one's place";
  // The new download took its chunk in full, in its own place; the total is the size of the other
  // .deb.
  EXPECT_EQ(r["chunkAgain"], (json{{"ok", true}, {"v", fs::file_size(fixture("tampered-setup.deb"))}}))
      << r.dump();
  // Opened only now, with both attempts to change the file behind it. The temporary stream closes
  // at the end of the statement.
  std::ofstream(gate).put('\n');
  // A hang guard: the opener copies the file as soon as it sees the gate.
  for (int i = 0; i < 1500 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(record)) << "the opener read nothing";
  // Compared inside EXPECT_TRUE, so that a failure does not print two binary files.
  EXPECT_TRUE(bytes_of_file(record) == bytes_of_file(fixture("good-setup.deb")))
      << "the opener read other bytes than the checked installer";
  EXPECT_EQ(shell->wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace
