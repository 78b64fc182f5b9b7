// PDF text of a long document: poppler's C++ interface in the process, page
// by page (what the pdf plug-in does), against GetPDFContent, which runs
// pdftotext. Both over the same generated document in one run; the ratio is
// printed last. A third run shows what stopping at a text limit saves.

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "text_pdf.h"
#include "temp_dir.h"
#include "zoltce/helpers.h"

namespace {

constexpr int kPages = 500;

const std::string& LongPdf() {
  static const zoltce_test::TempDir dir;
  static const std::string path = dir.WriteFile("long.pdf", zoltce_test::MakeLongPdf(kPages));
  return path;
}

std::size_t PopplerText(const std::string& path, int maxPages) {
  const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  std::size_t bytes = 0;
  for (int i = 0; doc && i < doc->pages() && i < maxPages; ++i) {
    const std::unique_ptr<poppler::page> page(doc->create_page(i));
    bytes += page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8().size();
  }
  return bytes;
}

void BM_PopplerInProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PopplerText(LongPdf(), kPages));
}
BENCHMARK(BM_PopplerInProcess)->Unit(benchmark::kMillisecond);

void BM_Pdftotext(benchmark::State& state) {
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(ZOLT::CONTENT_EXTRACT::GetPDFContent(LongPdf(), text));
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond);

void BM_PopplerFirstTenPages(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PopplerText(LongPdf(), 10));
}
BENCHMARK(BM_PopplerFirstTenPages)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    const double poppler = Time("BM_PopplerInProcess");
    if (poppler <= 0) return;
    std::printf("%d pages, pdftotext / poppler in process: %.3f\n", kPages, Time("BM_Pdftotext") / poppler);
    std::printf("%d pages, poppler first 10 pages / all pages: %.3f\n", kPages,
                Time("BM_PopplerFirstTenPages") / poppler);
  }

 private:
  double Time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

  std::map<std::string, double> times_;
};

void IgnorePopplerMessage(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  poppler::set_debug_error_function(IgnorePopplerMessage, nullptr);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
