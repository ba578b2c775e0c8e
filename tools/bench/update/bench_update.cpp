// tavro-bench-update [--runs N]
// A 256 MiB installer sent from the page in 1 MiB chunks (base64) to the real
// testbed shell, a fresh shell per run. Prints min / median / max over the runs
// of the end-to-end rate, the page's own making of the chunks, the rate of the
// channel alone (the same payloads to a command that ignores them), the same
// file written by dd, the decoder alone, decoding and appending alone (in
// process), and the shell's peak resident memory.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tavro/bench/stats.hpp>
#include <tavro/e2e/child.hpp>
#include <tavro/e2e/harness.hpp>
#include <tavro/e2e/test_double.hpp>
#include <thread>
#include <vector>

#include "src/shell/update/pieces.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kChunks = 256;
constexpr std::size_t kChunkBytes = 1u << 20;

// The page makes one random 1 MiB chunk; each call sends a fresh copy in
// which character i (of the base64 text, so still base64) differs from the
// last call's, as an updater reading its file sends a new text every time.
// The chunks go first to the update commands, then to a name no command has:
// the channel carries them and the answer comes back, but no body runs. Last,
// the page makes the same chunks alone, which tells its own share.
constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><title>bench</title><script>
const T = () => window.__TAVRO__;
function chunkBytes() {
  const bytes = new Uint8Array(1 << 20);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let s = '';
  for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  return new TextEncoder().encode(btoa(s));
}
const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const text = chunkBytes(), decoder = new TextDecoder();
function fresh(i) {
  text[i] = alphabet.charCodeAt((alphabet.indexOf(String.fromCharCode(text[i])) + 1) % 64);
  return decoder.decode(text);
}
addEventListener('load', async () => {
  await fetch('/__report?key=loaded', { method: 'POST', body: '{}' });
  const N = NCHUNKS;
  await T().core.invoke('tavro_update_begin', { filename: 'bench.deb', total: N * (1 << 20) });
  let t0 = performance.now(), received = 0;
  for (let i = 0; i < N; ++i) received = await T().core.invoke('tavro_update_chunk', { data: fresh(i) });
  const update_ms = performance.now() - t0;
  t0 = performance.now();
  for (let i = 0; i < N; ++i)
    await T().core.invoke('tavro_bench_no_such_command', { data: fresh(N + i) }).catch(() => null);
  const channel_ms = performance.now() - t0;
  t0 = performance.now();
  let made = 0;
  for (let i = 0; i < N; ++i) made += fresh(2 * N + i).length;
  const making_ms = performance.now() - t0;
  await fetch('/__report?key=bench', { method: 'POST',
    body: JSON.stringify({ received, update_ms, channel_ms, making_ms, made }) });
});
</script>)HTML";

double mb_per_s(double bytes, double ms) {
  return bytes / 1e6 / (ms / 1e3);
}

double dd_write_ms(const fs::path& file) {
  auto t0 = steady_clock::now();
  auto done = tavro::e2e::run_capture({"dd", "if=/dev/zero", "of=" + file.string(), "bs=1M",
                                       "count=" + std::to_string(kChunks), "status=none"},
                                      minutes(5));
  double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  fs::remove(file);
  return done ? ms : -1;
}

double decode_ms() {
  std::string text;
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kChunkBytes / 3 * 4 + 4; ++i) text.push_back(kAlphabet[(i * 7919) % 64]);
  auto t0 = steady_clock::now();
  std::size_t total = 0;
  for (int i = 0; i < kChunks; ++i) total += tavro::shell::decode_base64(text)->size();
  double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  return total > 0 ? ms : -1;
}

// VmHWM: the process's own peak resident set.
std::uint64_t peak_of_process(pid_t pid) {
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  } catch (const std::exception&) {
  }
  return 0;
}

class NoHost final : public tavro::shell::UpdateHost {
 public:
  void progress(const tavro::shell::UpdateProgress&) override {}
  std::expected<void, std::string> verify(const tavro::shell::InstallerFile&) override { return {}; }
  std::expected<void, std::string> launch(const tavro::shell::InstallerFile&) override { return {}; }
  void installer_started() override {}
};

// The shell's own part of a chunk, in process: decode, append, count.
double decode_and_write_ms(const fs::path& temp_dir) {
  std::string text;
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kChunkBytes / 3 * 4 + 4; ++i) text.push_back(kAlphabet[(i * 7919) % 64]);
  tavro::shell::UpdateSlot slot;
  NoHost host;
  auto path = tavro::shell::begin_download(slot, temp_dir, "write-bench.deb", std::nullopt);
  if (!path) return -1;
  auto t0 = steady_clock::now();
  for (int i = 0; i < kChunks; ++i)
    if (!tavro::shell::append_chunk(host, slot, text)) return -1;
  double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  tavro::shell::remove_download(*path);
  return ms;
}

struct Sample {
  double end_to_end = 0;  // MB/s
  double making_ms = 0;   // the page making the chunks alone
  double channel = 0;     // MB/s
  double dd = 0;          // MB/s
  double decode = 0;      // MB/s
  double own = 0;         // MB/s, decoding and appending in process
  double own_share = 0;   // % of the end-to-end time
  double shell_peak_mib = 0;
  double tree_peak_mib = 0;
};

std::expected<Sample, std::string> run_once(tavro::e2e::TestDouble& platform, const std::string& page,
                                            const fs::path& home) {
  const fs::path tmp = home / "tmp";
  fs::create_directories(tmp);
  tavro::e2e::ChildOptions options;
  options.env_set = {{"TMPDIR", tmp.string()},
                     {"HOME", home.string()},
                     {"XDG_RUNTIME_DIR", home.string()},
                     {"TAVRO_SHARED_SIGNIN", "0"}};
  // A clean slate: no report of an earlier run, the page served afresh.
  platform.state().clear("");
  platform.serve_page("/app/robotics", page);
  auto shell = tavro::e2e::Child::start(tavro::e2e::testbed_binary(), options);
  if (!shell) return std::unexpected(shell.error());

  std::atomic<bool> sampling = true;
  std::uint64_t peak_kib = 0;
  pid_t pid = (*shell)->pid();
  std::thread sampler([&] {
    while (sampling) {
      try {
        peak_kib = std::max(peak_kib, tavro::e2e::tree_memory(pid).rss_kib);
      } catch (const std::exception&) {
        // A process of the tree ended while it was read.
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  auto report = platform.wait_report("loaded", minutes(2));
  if (report) report = platform.wait_report("bench", minutes(20));
  sampling = false;
  sampler.join();
  const std::uint64_t shell_hwm_kib = peak_of_process(pid);
  (*shell)->stop();
  if (!report || !(*report).contains("update_ms"))
    return std::unexpected("no report from the page: " + (report ? report->dump() : std::string()) + "\n" +
                           (*shell)->err());
  const double bytes = double(kChunks) * kChunkBytes;
  if ((*report)["received"].get<double>() != bytes)
    return std::unexpected("the shell received " + (*report)["received"].dump() + " bytes, not " +
                           std::to_string(kChunks * kChunkBytes));

  Sample sample;
  const double update_ms = (*report)["update_ms"].get<double>();
  sample.end_to_end = mb_per_s(bytes, update_ms);
  sample.making_ms = (*report)["making_ms"].get<double>();
  sample.channel = mb_per_s(bytes, (*report)["channel_ms"].get<double>());
  sample.dd = mb_per_s(bytes, dd_write_ms(tmp / "dd.bin"));
  sample.decode = mb_per_s(bytes, decode_ms());
  const double own_ms = decode_and_write_ms(tmp);
  sample.own = mb_per_s(bytes, own_ms);
  sample.own_share = 100.0 * own_ms / update_ms;
  sample.shell_peak_mib = shell_hwm_kib / 1024.0;
  sample.tree_peak_mib = peak_kib / 1024.0;
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = tavro::bench::count_argument(argc, argv, "--runs", 1);
  if (!tavro::e2e::inside_harness()) {
    std::fprintf(stderr, "run under tests/harness/with-harness\n");
    return 2;
  }
  if (auto pki = tavro::e2e::ensure_test_pki(); !pki)
    return std::fprintf(stderr, "%s\n", pki.error().c_str()), 1;
  if (auto net = tavro::e2e::enter_private_network(); !net)
    return std::fprintf(stderr, "%s\n", net.error().c_str()), 1;
  tavro::e2e::TempDir scratch;
  auto platform = tavro::e2e::TestDouble::start();
  if (!platform) return std::fprintf(stderr, "%s\n", platform.error().c_str()), 1;
  std::string page = kPage;
  page.replace(page.find("NCHUNKS"), 7, std::to_string(kChunks));

  // A start that fails (its page never loads, which a loaded machine sees now
  // and then) is reported and done again, at most `runs` times in all.
  std::vector<Sample> samples;
  int repeated = 0;
  for (int run = 0; run < runs; ++run) {
    const auto home = scratch.path() / ("run-" + std::to_string(run));
    auto sample = run_once(**platform, page, home);
    while (!sample && repeated < runs) {
      std::fprintf(stderr, "tavro-bench-update: %s; once more\n", sample.error().c_str());
      ++repeated;
      sample = run_once(**platform, page, home.string() + "-again-" + std::to_string(repeated));
    }
    if (!sample) return std::fprintf(stderr, "tavro-bench-update: %s\n", sample.error().c_str()), 1;
    std::fprintf(stderr, "run %d: end to end %.1f MB/s, channel alone %.1f MB/s, shell peak %.1f MiB\n",
                 run + 1, sample->end_to_end, sample->channel, sample->shell_peak_mib);
    samples.push_back(*sample);
  }

  struct Metric {
    const char* name;
    double Sample::*field;
    const char* unit;
  };
  const Metric metrics[] = {
      {"end to end", &Sample::end_to_end, "MB/s"},
      {"page making the chunks alone", &Sample::making_ms, "ms"},
      {"channel alone (no body)", &Sample::channel, "MB/s"},
      {"dd, same size", &Sample::dd, "MB/s"},
      {"decode alone", &Sample::decode, "MB/s"},
      {"decode and append alone", &Sample::own, "MB/s"},
      {"decode and append, share", &Sample::own_share, "% of end to end"},
      {"peak RSS, shell process", &Sample::shell_peak_mib, "MiB (VmHWM)"},
      {"peak RSS, process tree", &Sample::tree_peak_mib, "MiB (sampled)"},
  };
  std::printf("update of %d x 1 MiB, %d runs (%d failed starts done again); min / median / max\n", kChunks,
              runs, repeated);
  for (const auto& m : metrics) {
    std::vector<double> values;
    for (const auto& s : samples) values.push_back(s.*m.field);
    auto v = tavro::bench::stats(values);
    std::printf("%-30s %.1f / %.1f / %.1f %s\n", m.name, v.min, v.median, v.max, m.unit);
  }
  std::vector<double> channel, end_to_end;
  for (const auto& s : samples) channel.push_back(s.channel), end_to_end.push_back(s.end_to_end);
  std::printf("bound by: %s\n",
              tavro::bench::stats(channel).median <= 2 * tavro::bench::stats(end_to_end).median
                  ? "the command channel"
                  : "decoding or writing");
  return 0;
}
