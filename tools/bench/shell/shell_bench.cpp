// tavro-bench-shell [--runs N] [--calls N]
// Runs under tests/harness/with-harness (scripts/bench). For each run it
// starts the testbed shell and the floor program (a bare WebKitGTK window) on
// the same page from the same in-process platform double, and measures:
//   start-up   exec to the page's load event (its report reaching the double),
//              the shell with the shared sign-in on;
//   memory     RSS and PSS summed over the process tree at that moment;
//   round trip the page's sequential trivial calls (median latency, calls/s)
//              and 1 MiB string payloads, a fresh string per call (MiB/s).
// A third program, the floor with a two-world hop (its handler reached
// through an isolated world, as the shell's calls are), gives its trivial
// calls only: they tell the hop's own share of the shell's latency.
// Both programs get the same environment defaults and window size.
// Prints min/median/max per program and the ratios of the medians.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tavro/bench/stats.hpp"
#include "tavro/e2e/child.hpp"
#include "tavro/e2e/harness.hpp"
#include "tavro/e2e/test_double.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::e2e::Child;
using tavro::e2e::ChildOptions;
using Clock = std::chrono::steady_clock;

// The shell loads its built-in panel address; the double serves this page there.
constexpr const char* kPanelPath = "/app/robotics";
constexpr const char* kPanelQuery = "?standalone=1&sv=1.0.0.26";

std::string bench_page(int calls) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body><p>bench</p><script>
const report = (key, body) => fetch('/__report?key=' + key, {method: 'POST', body: JSON.stringify(body)});
const api = window.__TAVRO__;
// The shell's cheapest command (synchronous, reads no argument, answers from
// what it found at its first call), or the floor's handler, which reads its
// argument and answers.
// The floor with the hop: each call an event to its isolated world, the
// answer back as an event.
let hopAnswer = null;
document.addEventListener('__floor_hop_reply__', (ev) => { const take = hopAnswer; hopAnswer = null; take(ev.detail); });
const hopCall = (args) => new Promise((resolve) => {
  hopAnswer = resolve;
  document.dispatchEvent(new CustomEvent('__floor_hop__', {detail: JSON.stringify(args)}));
});
const call = api ? (args) => api.core.invoke('tts_available', args)
           : /[?&]hop=1/.test(location.search) ? hopCall
           : (args) => window.webkit.messageHandlers.floor.postMessage(args);
async function roundTrip() {
  const calls = )" +
         std::to_string(calls) + R"(;
  // The page clock is coarse (about a millisecond), so latency is taken per
  // batch of 500 sequential calls and the median batch gives the median.
  const batch = 500;
  const batches = [];
  const start = performance.now();
  for (let done = 0; done < calls; done += batch) {
    const t = performance.now();
    for (let i = 0; i < batch && done + i < calls; ++i) await call({});
    batches.push((performance.now() - t) / Math.min(batch, calls - done));
  }
  const total = performance.now() - start;
  batches.sort((a, b) => a - b);
  // A fresh 1 MiB string per call, made before the clock starts: call i
  // changes character i, so no call finds a string whose hash or text a
  // program kept from an earlier one. The same strings for both programs.
  const bigCalls = 20;
  const bigBytes = new Uint8Array(1 << 20).fill(0x78);
  const decoder = new TextDecoder();
  const bigs = [];
  for (let i = 0; i < bigCalls; ++i) {
    bigBytes[i] = 0x30 + (i % 10);
    bigs.push(decoder.decode(bigBytes));
  }
  const bigStart = performance.now();
  for (let i = 0; i < bigCalls; ++i) await call({pad: bigs[i]});
  const bigMs = performance.now() - bigStart;
  report('rt', {median_us: batches[batches.length >> 1] * 1000, calls_per_s: calls / (total / 1000),
                mib_per_s: bigCalls / (bigMs / 1000), shell: !!api,
                width: innerWidth, height: innerHeight});
}
addEventListener('load', () => {
  report('loaded', {t: performance.now()});
  // Memory is sampled when the load report arrives; the calls start after.
  setTimeout(() => roundTrip().catch((e) => report('rt', {error: String(e)})), 1500);
});
</script></body></html>)";
}

struct Sample {
  double startup_ms = 0;
  double rss_mib = 0;
  double pss_mib = 0;
  double median_us = 0;
  double calls_per_s = 0;
  double mib_per_s = 0;
  int width = 0, height = 0;  // the page's viewport during the calls
};

enum class Program { Shell, Floor, FloorHop };

const char* program_name(Program program) {
  switch (program) {
    case Program::Shell:
      return "shell";
    case Program::Floor:
      return "floor";
    case Program::FloorHop:
      return "floor-hop";
  }
  return "";
}

std::optional<Sample> run_once(tavro::e2e::TestDouble& platform, Program which,
                               const tavro::e2e::TempDir& scratch, int run, int calls) {
  const bool shell = which == Program::Shell;
  platform.state().clear("/__report");
  platform.state().clear("");
  platform.serve_page(kPanelPath, bench_page(calls));
  const auto home = scratch.path() / (program_name(which) + ("-" + std::to_string(run)));
  std::filesystem::create_directories(home / "runtime");
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  ChildOptions options;
  options.env_set = {{"HOME", home.string()},
                     {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                     {"XDG_CACHE_HOME", (home / ".cache").string()},
                     {"XDG_DATA_HOME", (home / ".local/share").string()},
                     {"XDG_CONFIG_HOME", (home / ".config").string()}};
  std::filesystem::path program = tavro::e2e::testbed_binary();
  // With the shared sign-in on and no record: the start takes the vault lock
  // and looks the record up in the harness's Secret Service.
  if (shell) {
    options.env_set["TAVRO_SHARED_SIGNIN"] = "1";
  } else {
    program = tavro::e2e::binary_dir() / "tools/bench/floor/tavro-bench-floor";
    const bool hop = which == Program::FloorHop;
    options.args = {"--ca", tavro::e2e::ca_file().string()};
    if (hop) options.args.push_back("--hop");
    options.args.push_back(platform.url(std::string(kPanelPath) + kPanelQuery + (hop ? "&hop=1" : "")));
    // The shell sets these two itself at start-up; the floor gets the same.
    options.env_set["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    options.env_set["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  }
  const auto started = Clock::now();
  auto child = Child::start(program, options);
  if (!child) {
    std::fprintf(stderr, "bench: %s\n", child.error().c_str());
    return std::nullopt;
  }
  Sample sample;
  if (!platform.wait_report("loaded", 120s)) {
    std::fprintf(stderr, "bench: %s never loaded the page:\n%s\n", program_name(which),
                 (*child)->err().c_str());
    return std::nullopt;
  }
  sample.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  auto memory = tavro::e2e::tree_memory((*child)->pid());
  sample.rss_mib = memory.rss_kib / 1024.0;
  sample.pss_mib = memory.pss_kib / 1024.0;
  auto rt = platform.wait_report("rt", 600s);
  if (!rt || rt->contains("error")) {
    std::fprintf(stderr, "bench: round trip failed: %s\n", rt ? rt->dump().c_str() : "no report");
    return std::nullopt;
  }
  sample.median_us = rt->value("median_us", 0.0);
  sample.calls_per_s = rt->value("calls_per_s", 0.0);
  sample.mib_per_s = rt->value("mib_per_s", 0.0);
  sample.width = rt->value("width", 0);
  sample.height = rt->value("height", 0);
  (*child)->stop(5s);
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = tavro::bench::count_argument(argc, argv, "--runs", 5);
  const int calls = tavro::bench::count_argument(argc, argv, "--calls", 10000);
  if (!tavro::e2e::inside_harness()) {
    std::fputs("tavro-bench-shell: run it through scripts/bench (it needs the harness)\n", stderr);
    return 2;
  }
  for (auto step : {tavro::e2e::ensure_test_pki(), tavro::e2e::enter_private_network()}) {
    if (!step) {
      std::fprintf(stderr, "tavro-bench-shell: %s\n", step.error().c_str());
      return 1;
    }
  }
  auto platform = tavro::e2e::TestDouble::start();
  if (!platform) {
    std::fprintf(stderr, "tavro-bench-shell: %s\n", platform.error().c_str());
    return 1;
  }
  tavro::e2e::TempDir scratch;
  std::map<Program, std::vector<Sample>> samples;
  // A start that fails (its page never loads, which a loaded machine sees now
  // and then) gives no figure; it is reported and done again, at most `runs`
  // times in all.
  int repeated = 0;
  for (int run = 0; run < runs; ++run) {
    // Alternate the order so that neither program always runs on a warm cache.
    const Program first = run % 2 == 0 ? Program::Shell : Program::Floor;
    const Program second = run % 2 == 0 ? Program::Floor : Program::Shell;
    for (Program which : {first, second, Program::FloorHop}) {
      auto sample = run_once(**platform, which, scratch, run, calls);
      while (!sample && repeated < runs) {
        ++repeated;
        sample = run_once(**platform, which, scratch, run, calls);
      }
      if (!sample) return 1;
      samples[which].push_back(*sample);
      std::fprintf(
          stderr,
          "run %d %-5s start-up %.0f ms, RSS %.0f MiB, PSS %.0f MiB, %.0f us, %.0f calls/s, %.1f MiB/s, "
          "viewport %dx%d\n",
          run + 1, program_name(which), sample->startup_ms, sample->rss_mib, sample->pss_mib,
          sample->median_us, sample->calls_per_s, sample->mib_per_s, sample->width, sample->height);
    }
  }

  struct Metric {
    const char* name;
    double Sample::*field;
    const char* unit;
  };
  const Metric metrics[] = {
      {"start-up (exec to load)", &Sample::startup_ms, "ms"},
      {"memory RSS (process tree)", &Sample::rss_mib, "MiB"},
      {"memory PSS (process tree)", &Sample::pss_mib, "MiB"},
      {"round trip median latency", &Sample::median_us, "us"},
      {"round trip calls per second", &Sample::calls_per_s, "1/s"},
      {"1 MiB payload throughput", &Sample::mib_per_s, "MiB/s"},
  };
  // Like with like: a ratio means nothing when the two pages had different room.
  for (std::size_t i = 0; i < samples[Program::Shell].size(); ++i) {
    const auto& a = samples[Program::Shell][i];
    const auto& b = samples[Program::Floor][i];
    if (a.width != b.width || a.height != b.height)
      std::fprintf(stderr, "bench: run %zu: viewports differ, shell %dx%d, floor %dx%d\n", i + 1, a.width,
                   a.height, b.width, b.height);
  }
  std::printf(
      "%d runs each (%d failed starts done again); min / median / max; ratio = shell median / floor median\n",
      runs, repeated);
  std::printf("%-30s %-28s %-28s %s\n", "metric", "shell", "floor", "ratio");
  auto values = [&samples](Program which, double Sample::*field) {
    std::vector<double> out;
    for (const auto& s : samples[which]) out.push_back(s.*field);
    return tavro::bench::stats(out);
  };
  auto row = [](const char* name, const tavro::bench::Stats& a, const tavro::bench::Stats& b,
                const char* unit) {
    char shell_text[64], floor_text[64];
    std::snprintf(shell_text, sizeof shell_text, "%.1f / %.1f / %.1f %s", a.min, a.median, a.max, unit);
    std::snprintf(floor_text, sizeof floor_text, "%.1f / %.1f / %.1f %s", b.min, b.median, b.max, unit);
    std::printf("%-30s %-28s %-28s %.2fx\n", name, shell_text, floor_text,
                b.median > 0 ? a.median / b.median : 0.0);
  };
  for (const auto& m : metrics)
    row(m.name, values(Program::Shell, m.field), values(Program::Floor, m.field), m.unit);
  // The shell's calls cross into an isolated world and back; the floor's
  // calls through the same kind of hop tell how much of the shell's latency
  // is the hop and how much the shell's own.
  const auto shell_latency = values(Program::Shell, &Sample::median_us);
  const auto floor_latency = values(Program::Floor, &Sample::median_us);
  const auto hop_latency = values(Program::FloorHop, &Sample::median_us);
  std::printf("%-30s %-28s %-28s %s\n", "against a two-world hop", "shell", "floor-hop", "ratio");
  row("round trip median latency", shell_latency, hop_latency, "us");
  row("round trip calls per second", values(Program::Shell, &Sample::calls_per_s),
      values(Program::FloorHop, &Sample::calls_per_s), "1/s");
  std::printf("the hop alone: %.1f us of the shell's %.1f us over the floor (medians)\n",
              hop_latency.median - floor_latency.median, shell_latency.median - floor_latency.median);
  return 0;
}
