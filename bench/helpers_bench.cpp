// The helpers against what they wrap, each pair measured in one run with the
// ratios printed last: GetUTF8FromBuffer on 1 MiB of CP1251 and of GB18030
// text against one bare iconv conversion of the same bytes (Enca's detection
// is the expected extra), and GetPDFContent against running pdftotext
// directly on the same file.
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "text_pdf.h"
#include "zoltce/common.h"
#include "zoltce/helpers.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

extern char** environ;

namespace {

const std::size_t kTextBytes = std::size_t{1} << 20;

// Converts all of `in` with a single iconv call and aborts on any error, so a returned string is
// complete. The descriptor is opened and closed on each call, which BareIconv therefore times too.
std::string Convert(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) abort();
  // Room for the growth: a Cyrillic letter goes from one byte in CP1251 to two in UTF-8, a common
  // Chinese character from two in GB18030 to three. Too small a buffer would make iconv fail and
  // the program abort.
  std::string out(in.size() * 4 + 16, '\0');
  // iconv's signature wants a non-const pointer, though it does not write to the input.
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outPtr = &out[0];
  std::size_t outLeft = out.size();
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) abort();
  iconv_close(cd);
  // outLeft counts the unused tail, which is cut off here.
  out.resize(out.size() - outLeft);
  return out;
}

// 1 MiB (whole sentences) of `sentence` in `charset`.
std::string Text(const std::string& sentence, const char* charset) {
  const std::string encoded = Convert(sentence, charset, "UTF-8");
  // Only whole copies are added, so no multibyte character is split at the end. The 58-byte CP1251
  // sentence fits 18078 times, which gives 1048524 bytes, 52 short of the limit.
  std::string text;
  while (text.size() + encoded.size() <= kTextBytes) text += encoded;
  return text;
}

// Codepage files, the texts and a PDF in a temporary directory removed at exit.
class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/zoltce_helpers_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    // Must be set before the first Write, which puts its files under dir_.
    dir_ = tmpl;
    cp1251_ = Text("Съешь же ещё этих мягких французских булок, да выпей чаю. ", "CP1251");
    gb18030_ = Text("中华人民共和国成立于一九四九年，北京是中国的首都。", "GB18030");
    rus_.codepageFile = Write("rus.conf", "codepage=rus\n");
    chs_.codepageFile = Write("chs.conf", "codepage=chs\n");
    // 20 pages of 50 equal lines, 1000 lines in all.
    std::vector<std::vector<std::string>> pages(20);
    for (auto& page : pages) page.assign(50, "The quick brown fox jumps over the lazy dog, again and again.");
    pdf_ = Write("doc.pdf", zoltce_test::MakeTextPdf(pages));
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  const std::string& cp1251() const { return cp1251_; }
  const std::string& gb18030() const { return gb18030_; }
  const CE::HelperLayout& rus() const { return rus_; }
  const CE::HelperLayout& chs() const { return chs_; }
  const std::string& pdf() const { return pdf_; }

 private:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
  std::string cp1251_;
  std::string gb18030_;
  CE::HelperLayout rus_;
  CE::HelperLayout chs_;
  std::string pdf_;
};

// Built on the first call and destroyed at exit. The decoding benchmarks call it while evaluating
// arguments, before their timed loops start.
Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void Decode(benchmark::State& state, const std::string& text, const CE::HelperLayout& layout) {
  for (auto _ : state) {
    // A new string in each iteration, so the output's allocation is timed here as it is in
    // Convert.
    std::string out;
    if (!CE::GetUTF8FromBuffer(out, text.data(), static_cast<unsigned int>(text.size()), layout)) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  // Sets bytes and not items, so the ratio falls back to the time per iteration. That is a fair
  // comparison because both sides of a pair convert the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BareIconv(benchmark::State& state, const std::string& text, const char* charset) {
  for (auto _ : state) benchmark::DoNotOptimize(Convert(text, "UTF-8", charset));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeCP1251(benchmark::State& state) { Decode(state, Data().cp1251(), Data().rus()); }
void BM_IconvCP1251(benchmark::State& state) { BareIconv(state, Data().cp1251(), "CP1251"); }
void BM_DecodeGB18030(benchmark::State& state) { Decode(state, Data().gb18030(), Data().chs()); }
void BM_IconvGB18030(benchmark::State& state) { BareIconv(state, Data().gb18030(), "GB18030"); }
BENCHMARK(BM_DecodeCP1251);
BENCHMARK(BM_IconvCP1251);
BENCHMARK(BM_DecodeGB18030);
BENCHMARK(BM_IconvGB18030);

void BM_GetPDFContent(benchmark::State& state) {
  for (auto _ : state) {
    std::string text;
    // Empty text counts as a failure too, so an extraction that yields nothing is not reported as
    // a fast one.
    if (!CE::GetPDFContent(Data().pdf(), text) || text.empty()) {
      state.SkipWithError("GetPDFContent failed");
      return;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GetPDFContent)->Unit(benchmark::kMillisecond);

// pdftotext run straight: spawned on a pipe, read to the end, reaped.
void BM_PdftotextDirect(benchmark::State& state) {
  // args owns the characters that argv points into, so it must outlive the loop. The "-" sends the
  // text to standard output.
  std::vector<std::string> args = {CE::TOOL_PDFTOTEXT, Data().pdf(), "-"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  for (auto _ : state) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe's two original descriptors; the copy
    // that adddup2 makes on standard output stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) abort();
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read never reports the end of the file and the loop
    // below would hang.
    close(fds[1]);
    std::string text;
    char piece[16384];
    ssize_t n;
    while ((n = read(fds[0], piece, sizeof piece)) > 0) text.append(piece, static_cast<std::size_t>(n));
    close(fds[0]);
    int status;
    // Comes after the pipe is drained: a child blocked on a full pipe would never exit, and
    // waiting first would deadlock.
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PdftotextDirect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered functions exactly, since a ratio with an unknown name is
  // silently left out.
  return zoltce_bench::RunWithRatios(
      argc, argv,
      {{"GetUTF8FromBuffer / iconv, 1 MiB CP1251", "BM_DecodeCP1251", "BM_IconvCP1251"},
       {"GetUTF8FromBuffer / iconv, 1 MiB GB18030", "BM_DecodeGB18030", "BM_IconvGB18030"},
       {"GetPDFContent / pdftotext run directly", "BM_GetPDFContent", "BM_PdftotextDirect"}});
}
