// Parses per second of our URL parser, libcurl's URL API (curl_url_set) and
// GLib's g_uri_parse over the same inputs: every entry of urltestdata.json
// (relative ones against their base, with each library's own resolution)
// and a set of typical https addresses. One iteration parses the whole set.
// After the runs the time per parse of ours is printed as a ratio to each,
// in CPU time (one thread), which a busy machine distorts less than wall time.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tavro/url/url.hpp>
#include <vector>

namespace {

struct Input {
  std::string text;
  std::optional<std::string> base;
};

std::vector<Input> conformance_inputs() {
  std::vector<Input> out;
  std::ifstream file(TAVRO_SOURCE_DIR "/tests/url/data/urltestdata.json");
  const auto data = nlohmann::json::parse(file, nullptr, false);
  if (!data.is_array()) return out;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    Input in{entry["input"].get<std::string>(), std::nullopt};
    if (entry.contains("base") && entry["base"].is_string()) in.base = entry["base"].get<std::string>();
    out.push_back(std::move(in));
  }
  return out;
}

std::vector<Input> typical_inputs() {
  const char* texts[] = {
      "https://app.tavro.test/app/robotics?standalone=1&lang=en",
      "https://app.tavro.test/app/robotics/lessons/42/chapter/3?lang=fa&theme=dark#section-2",
      "https://studio.tavrolab.test/projects/8f14e45f-ceea-467e-a9b1-4c1f0f5a0c2d/edit?tab=code",
      "https://cdn.example.com/static/js/main.3f2a9c1b.chunk.js",
      "https://www.example.org/search?q=reinforcement+learning&page=2&sort=recent",
      "https://accounts.example.com/oauth2/"
      "authorize?client_id=abc123&redirect_uri=https%3A%2F%2Fapp.tavro.test%2F"
      "callback&response_type=code&scope=openid%20profile&state=xyz",
      "https://api.example.com:8443/v2/users/1234/sessions?limit=50&offset=100",
      "https://user:secret@files.example.net/downloads/installer-2.4.1-x86_64.AppImage",
      "https://docs.example.com/guide/getting-started/installation.html#linux",
      "https://images.example.com/u/9c/9c1e/avatar.png?size=256&format=webp&v=17",
      "https://sub.app.tavro.test/battle/arena/7/replay?from=00:01:30&to=00:02:45",
      "https://example.com/a/b/../c/./d/index.html?x=1#top",
      "https://shop.example/products/74205/reviews?rating=5&verified=true&lang=en-US",
      "https://video.example.com/watch/2024/11/robot-arm-demo-part-3?t=125&autoplay=0",
      "https://static.tavro.test/fonts/vazirmatn/Vazirmatn-Regular.woff2?v=33.003",
      "https://app.tavro.test/api/sso/session?ticket=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abc&return=/"
      "app",
  };
  std::vector<Input> out;
  for (const char* t : texts) out.push_back({t, std::nullopt});
  return out;
}

const std::vector<Input>& input_set(int which) {
  static const std::vector<Input> sets[2] = {conformance_inputs(), typical_inputs()};
  return sets[which];
}

void bm_ours(benchmark::State& state) {
  const auto& inputs = input_set(static_cast<int>(state.range(0)));
  std::vector<std::optional<tavro::url::Url>> bases;
  for (const auto& in : inputs) {
    if (!in.base) {
      bases.emplace_back();
    } else if (auto b = tavro::url::Url::parse(*in.base)) {
      bases.emplace_back(std::move(*b));
    } else {
      bases.emplace_back();
    }
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      auto url = tavro::url::Url::parse(inputs[i].text, bases[i] ? &*bases[i] : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

void bm_curl(benchmark::State& state) {
  const auto& inputs = input_set(static_cast<int>(state.range(0)));
  std::vector<CURLU*> bases;
  for (const auto& in : inputs) {
    CURLU* b = nullptr;
    if (in.base) {
      b = curl_url();
      if (curl_url_set(b, CURLUPART_URL, in.base->c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(b);
        b = nullptr;
      }
    }
    bases.push_back(b);
  }
  CURLU* handle = curl_url();
  for (auto _ : state) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (bases[i] != nullptr) {
        // Relative references resolve against the URL a handle already holds.
        CURLU* h = curl_url_dup(bases[i]);
        benchmark::DoNotOptimize(curl_url_set(h, CURLUPART_URL, inputs[i].text.c_str(), 0));
        curl_url_cleanup(h);
      } else {
        benchmark::DoNotOptimize(curl_url_set(handle, CURLUPART_URL, inputs[i].text.c_str(), 0));
      }
    }
  }
  curl_url_cleanup(handle);
  for (CURLU* b : bases) curl_url_cleanup(b);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

void bm_glib(benchmark::State& state) {
  const auto& inputs = input_set(static_cast<int>(state.range(0)));
  std::vector<GUri*> bases;
  for (const auto& in : inputs)
    bases.push_back(in.base ? g_uri_parse(in.base->c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr);
  for (auto _ : state) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      GUri* uri = bases[i] != nullptr
                      ? g_uri_parse_relative(bases[i], inputs[i].text.c_str(), G_URI_FLAGS_NONE, nullptr)
                      : g_uri_parse(inputs[i].text.c_str(), G_URI_FLAGS_NONE, nullptr);
      benchmark::DoNotOptimize(uri);
      if (uri != nullptr) g_uri_unref(uri);
    }
  }
  for (GUri* b : bases) {
    if (b != nullptr) g_uri_unref(b);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

void set_names(benchmark::internal::Benchmark* b) {
  b->ArgNames({"set"})->Arg(0)->Arg(1);
}

BENCHMARK(bm_ours)->Apply(set_names);
BENCHMARK(bm_curl)->Apply(set_names);
BENCHMARK(bm_glib)->Apply(set_names);

// Prints as usual, and keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // With repetitions the median stands for the benchmark.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
  }
  void print_ratios() const {
    const char* set_names[] = {"urltestdata.json", "typical https"};
    for (int set = 0; set < 2; ++set) {
      const std::string suffix = "/set:" + std::to_string(set);
      const auto find = [&](const std::string& name) {
        const auto median = m_times.find(name + "_median");
        return median != m_times.end() ? median : m_times.find(name);
      };
      const auto ours = find("bm_ours" + suffix);
      if (ours == m_times.end()) continue;
      for (const char* other : {"bm_curl", "bm_glib"}) {
        const auto it = find(other + suffix);
        if (it == m_times.end()) continue;
        std::printf("%s: CPU time per parse ours / %s = %.3f\n", set_names[set], other + 3,
                    ours->second / it->second);
      }
    }
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("inputs: %zu from urltestdata.json, %zu typical https addresses\n", input_set(0).size(),
              input_set(1).size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
