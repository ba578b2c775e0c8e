// A 256 MiB installer sent from the page in 1 MiB chunks (base64) to the real
// testbed shell. Prints the end-to-end rate, the same file written by dd, the
// rate of the channel alone (the same payloads to a command that ignores
// them), the decoder alone, decoding and appending alone (in process), and the
// shell's peak resident memory.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tavro/e2e/child.hpp>
#include <tavro/e2e/harness.hpp>
#include <tavro/e2e/test_double.hpp>
#include <thread>

#include "update_internal.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kChunks = 256;
constexpr std::size_t kChunkBytes = 1u << 20;

// The page makes one random 1 MiB chunk and sends it kChunks times, first to
// the update commands, then (same text) to a name no command has: the channel
// carries it and the answer comes back, but no body runs.
constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><title>bench</title><script>
const T = () => window.__TAVRO__;
function chunkText() {
  const bytes = new Uint8Array(1 << 20);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let s = '';
  for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  return btoa(s);
}
addEventListener('load', async () => {
  const data = chunkText(), N = NCHUNKS;
  await T().core.invoke('tavro_update_begin', { filename: 'bench.deb', total: N * (1 << 20) });
  let t0 = performance.now(), received = 0;
  for (let i = 0; i < N; ++i) received = await T().core.invoke('tavro_update_chunk', { data });
  const update_ms = performance.now() - t0;
  t0 = performance.now();
  for (let i = 0; i < N; ++i) await T().core.invoke('tavro_bench_no_such_command', { data }).catch(() => null);
  const channel_ms = performance.now() - t0;
  await fetch('/__report?key=bench', { method: 'POST', body: JSON.stringify({ received, update_ms, channel_ms }) });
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

}  // namespace

int main() {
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
  (*platform)->serve_page("/app/robotics", page);

  const fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  tavro::e2e::ChildOptions options;
  options.env_set = {{"TMPDIR", tmp.string()},
                     {"HOME", scratch.path().string()},
                     {"XDG_RUNTIME_DIR", scratch.path().string()},
                     {"TAVRO_SHARED_SIGNIN", "0"}};
  auto shell = tavro::e2e::Child::start(tavro::e2e::testbed_binary(), options);
  if (!shell) return std::fprintf(stderr, "%s\n", shell.error().c_str()), 1;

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
  auto report = (*platform)->wait_report("bench", minutes(20));
  sampling = false;
  sampler.join();
  const std::uint64_t shell_hwm_kib = peak_of_process(pid);
  (*shell)->stop();
  if (!report || !(*report).contains("update_ms")) {
    std::fprintf(stderr, "no report from the page: %s\n%s\n", report ? report->dump().c_str() : "",
                 (*shell)->err().c_str());
    return 1;
  }

  const double bytes = double(kChunks) * kChunkBytes;
  const double update_ms = (*report)["update_ms"].get<double>();
  const double channel_ms = (*report)["channel_ms"].get<double>();
  const double dd_ms = dd_write_ms(tmp / "dd.bin");
  const double dec_ms = decode_ms();
  const double own_ms = decode_and_write_ms(tmp);
  std::printf("installer bytes received    %.0f (expected %.0f)\n", (*report)["received"].get<double>(),
              bytes);
  std::printf("end to end                  %8.1f MB/s (%.0f ms)\n", mb_per_s(bytes, update_ms), update_ms);
  std::printf("dd, same size               %8.1f MB/s (%.0f ms); ratio end to end / dd = %.3f\n",
              mb_per_s(bytes, dd_ms), dd_ms, dd_ms / update_ms);
  std::printf("channel alone (no body)     %8.1f MB/s (%.0f ms)\n", mb_per_s(bytes, channel_ms), channel_ms);
  std::printf("decode alone                %8.1f MB/s (%.0f ms)\n", mb_per_s(bytes, dec_ms), dec_ms);
  std::printf("decode and append alone     %8.1f MB/s (%.0f ms), %.1f%% of end to end\n",
              mb_per_s(bytes, own_ms), own_ms, 100.0 * own_ms / update_ms);
  std::printf(
      "peak resident memory        %.1f MiB shell process (VmHWM), %.1f MiB its process tree (sampled)\n",
      shell_hwm_kib / 1024.0, peak_kib / 1024.0);
  std::printf("bound by: %s\n",
              channel_ms >= 0.5 * update_ms ? "the command channel" : "decoding or writing");
  return 0;
}
