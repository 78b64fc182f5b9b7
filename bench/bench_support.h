#ifndef ZOLTCE_BENCH_BENCH_SUPPORT_H_
#define ZOLTCE_BENCH_BENCH_SUPPORT_H_

// What every benchmark program shares: each compares ours against a
// baseline measured in the same run and prints the ratio last. Linking this
// also silences syslog, so that logging costs no benchmark its time.

#include <functional>
#include <string>
#include <vector>

#include "zoltce/parser.h"

namespace zoltce_bench {

struct Ratio {
  std::string label;
  std::string ours;      // benchmark names, as registered
  std::string baseline;
};

// Runs the benchmarks that the command line selects, then prints
// "LABEL: ours / baseline" for each ratio whose two benchmarks ran.
// `setUp`, when given, runs first: before any benchmark thread starts.
int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                  const std::function<void()>& setUp = nullptr);

// The same with every benchmark set against one `baseline`: the cost of an
// item (from items_per_second where counted, else the time of an iteration)
// of each over that of the baseline.
int RunAgainstBaseline(int argc, char** argv, const std::string& baseline,
                       const std::function<void()>& setUp = nullptr);

// The build tree's own configuration and plug-ins.
ZOLT::CONTENT_EXTRACT::Layout BuildLayout();

// A one-page PDF of text, as a short report has it.
std::string OnePagePdf();

// Small text files of a configured extension and a configuration that hands
// them to the benchmarks' plug-in that does nothing ("trivial.so" in
// ZOLTCE_BENCH_PLUGIN_DIR), in a temporary directory removed at exit.
class TrivialPluginFiles {
 public:
  explicit TrivialPluginFiles(int files = 64);
  ~TrivialPluginFiles();
  TrivialPluginFiles(const TrivialPluginFiles&) = delete;
  TrivialPluginFiles& operator=(const TrivialPluginFiles&) = delete;

  const std::string& dir() const { return dir_; }
  const std::vector<std::string>& paths() const { return paths_; }
  const ZOLT::CONTENT_EXTRACT::Layout& layout() const { return layout_; }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
  ZOLT::CONTENT_EXTRACT::Layout layout_;
};

}  // namespace zoltce_bench

#endif  // ZOLTCE_BENCH_BENCH_SUPPORT_H_
