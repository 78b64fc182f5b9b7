// PDF text of a long document: poppler's C++ interface in the process, page
// by page (what the pdf plug-in does), against GetPDFContent, which runs
// pdftotext. Both over the same generated document in one run; the ratio is
// printed last. A third run shows what stopping at a text limit saves.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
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

void IgnorePopplerMessage(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
  poppler::set_debug_error_function(IgnorePopplerMessage, nullptr);
  const std::string pages = std::to_string(kPages) + " pages, ";
  return zoltce_bench::RunWithRatios(
      argc, argv,
      {{pages + "pdftotext / poppler in process", "BM_Pdftotext", "BM_PopplerInProcess"},
       {pages + "poppler first 10 pages / all pages", "BM_PopplerFirstTenPages", "BM_PopplerInProcess"}});
}
