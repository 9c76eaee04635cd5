// What the timing programs in bench/ share: their `--runs N` option and the
// median they print.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vellorin::bench {

// Takes a leading `--runs N` off args; the number of runs, at least minimum.
inline int take_runs_option(std::vector<std::string>& args, int fallback, int minimum) {
  if (args.size() < 2 || args[0] != "--runs") return fallback;
  const int runs = std::max(minimum, std::atoi(args[1].c_str()));
  args.erase(args.begin(), args.begin() + 2);
  return runs;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace vellorin::bench
