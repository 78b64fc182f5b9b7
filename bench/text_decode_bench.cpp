// The text plug-in's decoding against a plain uchardet call, on a decoding
// test set (scripts/make-decoding-set): per encoding, the share of files
// whose decoded text equals the original, for every length and for texts
// of 1 KiB and more, both measured in one run. The baseline decodes with
// uchardet's answer through the same converters, leniently, without its
// byte-order mark.
//
//   text_decode_bench SET_DIR [--codepage CHARSET,...] [--misses]
//
// --codepage hands the plug-in the sets of a configured system codepage (by
// default none is configured); --misses also lists each file that the
// plug-in decodes wrongly, with the set it chose.
#include <uchardet/uchardet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text/convert.h"
#include "text/decode.h"

namespace text = zoltce_plugin_text;

namespace {

// Compared with the size of the encoded file, not of the decoded text: 600 characters in UTF-16
// take 1200 bytes and count as long.
constexpr std::size_t kLongText = 1024;

// One manifest line. Both file names are relative to the set's directory: the encoded bytes, then
// the text they should decode to.
struct Sample {
  std::string encoding;
  std::string file;
  std::string original;
};

// Ends the whole program with status 2 when the file cannot be opened, so that an incomplete set
// gives no table instead of one with false misses.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "text_decode_bench: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The samples keep the order of the manifest, which later decides the order of the table's rows.
std::vector<Sample> ReadManifest(const std::string& dir) {
  std::vector<Sample> samples;
  std::istringstream manifest(ReadFile(dir + "/manifest.tsv"));
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream fields(line);
    Sample sample;
    std::getline(fields, sample.encoding, '\t');
    std::getline(fields, sample.file, '\t');
    std::getline(fields, sample.original, '\t');
    samples.push_back(sample);
  }
  return samples;
}

// An empty string stands for failure: uchardet named no charset, or the converter did not manage
// with the one it named. Against an original with text in it, that counts as wrong.
std::string UchardetReading(const std::string& bytes) {
  uchardet_t detector = uchardet_new();
  uchardet_handle_data(detector, bytes.data(), bytes.size());
  uchardet_data_end(detector);
  // Copied into a string before uchardet_delete, because the name belongs to the detector.
  const std::string charset = uchardet_get_charset(detector);
  uchardet_delete(detector);
  std::string text;
  if (charset.empty() || !text::ConvertLenient(bytes, charset, &text)) return std::string();
  // A text shorter than three bytes just compares as different, so no length check is needed
  // before this.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

// The long files are also counted in the plain members, so a share of long files has to be divided
// by longFiles, not by files.
struct Tally {
  int files = 0, oursRight = 0, baselineRight = 0;
  int longFiles = 0, oursLongRight = 0, baselineLongRight = 0;
};

// The dash avoids 0 / 0 for an encoding without long files. Starting with 100.0 makes the division
// a floating-point one: 2 of 3 files give "66.7 %".
std::string Share(int right, int files) {
  if (files == 0) return "-";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f %%", 100.0 * right / files);
  return buffer;
}

// Each name in order needs its tally, since at throws for a missing key; main adds the two
// together.
void PrintTable(const std::vector<std::string>& order, const std::map<std::string, Tally>& tallies) {
  std::printf("| Encoding | Files (≥ 1 KiB) | Right | Right, ≥ 1 KiB | uchardet | uchardet, ≥ 1 KiB |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const std::string& encoding : order) {
    const Tally& t = tallies.at(encoding);
    std::printf("| %s | %d (%d) | %s | %s | %s | %s |\n", encoding.c_str(), t.files, t.longFiles,
                Share(t.oursRight, t.files).c_str(), Share(t.oursLongRight, t.longFiles).c_str(),
                Share(t.baselineRight, t.files).c_str(), Share(t.baselineLongRight, t.longFiles).c_str());
  }
}

struct Options {
  std::string dir;
  std::vector<std::string> codepage;
  bool listMisses = false;
};

// An empty item between commas is kept, but a trailing comma adds none: "a,,b" gives three items,
// "a," gives one.
std::vector<std::string> SplitCommas(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

// An unknown argument fails, and so does --codepage without a value after it. A repeated
// --codepage replaces the earlier list.
bool ParseOptions(int argc, char** argv, Options* options) {
  if (argc < 2) return false;
  options->dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--misses") == 0) {
      options->listMisses = true;
    } else if (std::strcmp(argv[i], "--codepage") == 0 && i + 1 < argc) {
      // The increment steps over the value, so that the loop does not take it for the next option.
      options->codepage = SplitCommas(argv[++i]);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: text_decode_bench SET_DIR [--codepage CHARSET,...] [--misses]\n");
    return 2;
  }
  const std::string& dir = options.dir;
  // Encodings as first met; the map alone would print them sorted by name.
  std::vector<std::string> order;
  std::map<std::string, Tally> tallies;
  std::chrono::steady_clock::duration oursTime{}, baselineTime{};
  for (const Sample& sample : ReadManifest(dir)) {
    const std::string bytes = ReadFile(dir + "/" + sample.file);
    const std::string original = ReadFile(dir + "/" + sample.original);
    // Both files are in memory before the clock starts, so the times cover decoding and comparing
    // but no reading from disk.
    const auto start = std::chrono::steady_clock::now();
    text::Decoded decoded;
    const bool ours = text::DecodeText(bytes, options.codepage, &decoded) && decoded.text == original;
    const auto middle = std::chrono::steady_clock::now();
    const bool baseline = UchardetReading(bytes) == original;
    baselineTime += std::chrono::steady_clock::now() - middle;
    oursTime += middle - start;
    // Has to come before the lookup below, which creates the entry and would make a new encoding
    // look known.
    if (!tallies.count(sample.encoding)) order.push_back(sample.encoding);
    Tally& t = tallies[sample.encoding];
    const bool isLong = bytes.size() >= kLongText;
    t.files++;
    // A bool adds 1 or 0. A file of 2000 bytes that only uchardet gets right raises files,
    // baselineRight, longFiles and baselineLongRight, and leaves both of our counts alone.
    t.oursRight += ours;
    t.baselineRight += baseline;
    t.longFiles += isLong;
    t.oursLongRight += isLong && ours;
    t.baselineLongRight += isLong && baseline;
    if (options.listMisses && !ours) {
      std::printf("miss: %s %s as %s\n", sample.encoding.c_str(), sample.file.c_str(), decoded.charset.c_str());
    }
  }
  PrintTable(order, tallies);
  using Ms = std::chrono::milliseconds;
  std::printf("\nTime for the whole set: ours %lld ms, uchardet alone %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<Ms>(oursTime).count()),
              static_cast<long long>(std::chrono::duration_cast<Ms>(baselineTime).count()));
  return 0;
}
