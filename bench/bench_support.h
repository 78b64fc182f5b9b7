#ifndef ZOLTCE_BENCH_BENCH_SUPPORT_H_
#define ZOLTCE_BENCH_BENCH_SUPPORT_H_

// What every benchmark program shares: each compares ours against a
// baseline measured in the same run and prints the ratio last. Linking this
// also silences syslog, so that logging costs no benchmark its time.

#include <string>
#include <vector>

namespace zoltce_bench {

struct Ratio {
  std::string label;
  std::string ours;      // benchmark names, as registered
  std::string baseline;
};

// Runs the benchmarks that the command line selects, then prints
// "LABEL: ours / baseline" for each ratio whose two benchmarks ran.
int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios);

}  // namespace zoltce_bench

#endif  // ZOLTCE_BENCH_BENCH_SUPPORT_H_
