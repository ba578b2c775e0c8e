// Figures of repeated runs: min / median / max, and the run count argument.
// Any thread.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tavro::bench {

struct Stats {
  double min = 0, median = 0, max = 0;
};

// The median of an even count is its upper middle value; no values: zeros.
inline Stats stats(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values.front(), values[values.size() / 2], values.back()};
}

// The value after `name` ("--runs 9"), at least 1; `fallback` when absent.
inline int count_argument(int argc, char** argv, std::string_view name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (name == argv[i]) return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}

}  // namespace tavro::bench
