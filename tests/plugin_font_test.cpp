// The font plug-in through a real Parser: fonts the project made
// (samples/make_font_samples.py) against their expected fields, fonts cut
// short and random bytes, the size and memory bounds on fonts that claim
// far more than they hold, and the fonts Debian ships against ExifTool.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "font/bounded_face.h"
#include "plugin_expect.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using FontPluginTest = PluginTest;

const char kSemibold[] = "tests/data/plugins/font/sans-semibold.ttf";
const char kExifTool[] = "/usr/bin/exiftool";
const char kDebianFonts[] = "/usr/share/fonts/truetype/dejavu";

std::uint32_t ReadU32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void WriteU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Gives the table `tag` of the TrueType font `font` the length `length`
// in its directory; returns the table's offset.
std::uint32_t ClaimTableLength(std::string& font, const std::string& tag, std::uint32_t length) {
  const std::size_t count = static_cast<unsigned char>(font[4]) << 8 | static_cast<unsigned char>(font[5]);
  for (std::size_t entry = 12; entry < 12 + 16 * count; entry += 16) {
    if (font.compare(entry, 4, tag) != 0) continue;
    WriteU32(font, entry + 12, length);
    return ReadU32(font, entry + 8);
  }
  ADD_FAILURE() << "no table " << tag;
  return 0;
}

// `path` made `size` bytes long without writing them: a sparse file.
void Extend(const std::string& path, std::uint64_t size) {
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

std::int64_t PeakMemoryKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A font cut short keeps its common fields. Cut before its tables end, it
// is refused, with nothing of its names; a TrueType font cut in its name
// table (the last but one here) opens without names.
TEST_F(FontPluginTest, TruncatedFontsFailCleanly) {
  struct Case {
    const char* font;
    std::size_t bytes;
    bool fails;
  };
  const Case cases[] = {
      {kSemibold, 0, true},
      {kSemibold, 11, true},                                 // in the offset table
      {kSemibold, 100, true},                                // in the table directory
      {kSemibold, 340, true},                                // in the head table
      {kSemibold, 1000, false},                              // in the name table
      {"tests/data/plugins/font/mincho.otf", 200, true},     // in the CFF table
      {"tests/data/plugins/font/serif.ttc", 40, true},       // in the first face's directory
      {"tests/data/plugins/font/web.woff", 300, true},       // shorter than its header says
      {"tests/data/plugins/font/grotesk.woff2", 300, true},  // in the brotli stream
      {"tests/data/plugins/font/roman.pfb", 700, true},      // in the encrypted part
  };
  for (const Case& c : cases) {
    const std::string source = SourcePath(c.font);
    SCOPED_TRACE(std::string(c.font) + " cut at " + std::to_string(c.bytes));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, c.bytes, "cut" + source.substr(source.rfind('.'))));
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE)) << CE::toString(outcome.out);
  }
}

TEST_F(FontPluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.ttf", "random.otf", "random.ttc", "random.woff", "random.woff2", "random.pfb"});
}

// A font file larger than the limit is refused before FreeType sees it,
// whatever it begins with.
TEST_F(FontPluginTest, FontsAboveTheSizeLimitAreRefused) {
  const std::string path = dir_.WriteFile("large.ttf", ReadFile(SourcePath(kSemibold)));
  Extend(path, zoltce_font::kMaxFontBytes + 1);
  const ParseOutcome outcome = Parse(path);
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
}

// Tables that claim hundreds of megabytes, held by the file (a sparse one)
// or promised by a WOFF table's inflated size, cost no more than the memory
// budget: the allocation fails, and the process's peak memory stays far
// below what the tables claim.
TEST_F(FontPluginTest, TablesClaimingMoreThanTheBudgetAreNotLoaded) {
  constexpr std::uint32_t kClaimed = 400u << 20;
  static_assert(kClaimed > zoltce_font::kMemoryBudget && kClaimed < zoltce_font::kMaxFontBytes);
  std::string font = ReadFile(SourcePath(kSemibold));
  const std::uint32_t cmapAt = ClaimTableLength(font, "cmap", kClaimed);
  const std::string hugeCmap = dir_.WriteFile("huge-cmap.ttf", font);
  Extend(hugeCmap, std::uint64_t(cmapAt) + kClaimed);

  const std::int64_t budgetKiB = zoltce_font::kMemoryBudget >> 10;
  const std::int64_t before = PeakMemoryKiB();
  const ParseOutcome cmap = Parse(hugeCmap);
  EXPECT_EQ(cmap.out.get(CE::MD_TITLE, ""), "Zolt Sans Semibold") << "the names are still read";
  EXPECT_LT(PeakMemoryKiB() - before, budgetKiB) << "the cmap";
  const ParseOutcome woff = Parse(SourcePath("tests/data/plugins/font/huge.woff"));
  EXPECT_TRUE(woff.PluginFailed());
  EXPECT_LT(PeakMemoryKiB() - before, budgetKiB) << "the WOFF";
}

std::vector<std::string> DebianFonts() {
  std::vector<std::string> fonts;
  if (DIR* dir = opendir(kDebianFonts)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const bool ttf = name.size() > 4 && name.compare(name.size() - 4, 4, ".ttf") == 0;
      if (ttf) fonts.push_back(std::string(kDebianFonts) + "/" + name);
    }
    closedir(dir);
  }
  std::sort(fonts.begin(), fonts.end());
  return fonts;
}

// ExifTool names each entry of the name table; "-en-US" marks the English
// one when the font has others besides.
std::string ExifName(const Json::Value& tags, const std::string& name) {
  const Json::Value& english = tags[name + "-en-US"];
  const std::string value = english.isString() ? english.asString() : tags.get(name, "").asString();
  const std::size_t end = value.find_last_not_of(" \n\r\t");
  return end == std::string::npos ? std::string() : value.substr(0, end + 1);
}

// Fonts nobody here made, read by another program: every name it shows is
// the one the plug-in gives.
TEST_F(FontPluginTest, DebianFontsAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  const std::vector<std::string> fonts = DebianFonts();
  if (fonts.empty()) GTEST_SKIP() << "no fonts in " << kDebianFonts << " (fonts-dejavu-core)";
  std::vector<std::string> args = {"-j"};
  args.insert(args.end(), fonts.begin(), fonts.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value report;
  ASSERT_TRUE(CE::fromString(report, run.out)) << run.err;
  ASSERT_EQ(report.size(), fonts.size());
  struct Field {
    const std::string& key;
    std::vector<std::string> exifNames;  // the first that ExifTool shows
  };
  const Field fields[] = {
      {CE::MD_TITLE, {"FontName"}},
      {CE::MD_FONTS, {"PreferredFamily", "FontFamily"}},
      {CE::MD_COPYRIGHT, {"Copyright"}},
      {CE::MD_VERSION, {"NameTableVersion"}},
      {CE::MD_AUTHORS, {"Designer", "Manufacturer"}},
      {CE::MD_IDENTIFIER, {"PostScriptFontName"}},
      {CE::MD_DESCRIPTION, {"Description"}},
      {CE::MD_RIGHTS, {"License"}},
  };
  for (const Json::Value& tags : report) {
    const std::string path = tags["SourceFile"].asString();
    SCOPED_TRACE(path);
    const ParseOutcome outcome = Parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    for (const Field& field : fields) {
      std::string expected;
      for (const std::string& name : field.exifNames) {
        if (expected.empty()) expected = ExifName(tags, name);
      }
      if (expected.empty()) continue;
      EXPECT_EQ(outcome.out.get(field.key, "").asString(), expected) << field.key;
    }
  }
}

}  // namespace
}  // namespace zoltce_test
