// The legacy office plug-in through a real Parser: compound files the
// project made (samples/make_legacy_samples.py) against their expected
// fields, files cut short and random bytes, one test per bound on files
// rewritten here with libgsf's writer, and the summaries against ExifTool.

#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include "legacy/bounds.h"
#include "plugin_expect.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using LegacyPluginTest = PluginTest;

const char kReport[] = "tests/data/plugins/legacy/report.doc";
const char kBudget[] = "tests/data/plugins/legacy/budget.xls";
const char kDeck[] = "tests/data/plugins/legacy/deck.ppt";
const char kExifTool[] = "/usr/bin/exiftool";

// Where the FIB of the fixtures (Word 97, 93 fc/lcb pairs) keeps lcbClx.
constexpr std::size_t kLcbClxAt = 154 + 8 * 33 + 4;
constexpr std::size_t kBiffRecordBytes = 8224;

using Streams = std::vector<std::pair<std::string, std::string>>;

// The streams of the root storage of a compound file, read with libgsf.
Streams ReadStreams(const std::string& path) {
  Streams streams;
  GsfInput* file = gsf_input_stdio_new(path.c_str(), nullptr);
  GsfInfile* ole = file ? gsf_infile_msole_new(file, nullptr) : nullptr;
  for (int i = 0; ole && i < gsf_infile_num_children(ole); ++i) {
    GsfInput* child = gsf_infile_child_by_index(ole, i);
    std::string data(static_cast<std::size_t>(gsf_input_size(child)), '\0');
    if (!data.empty()) gsf_input_read(child, data.size(), reinterpret_cast<guint8*>(&data[0]));
    streams.emplace_back(gsf_infile_name_by_index(ole, i), data);
    g_object_unref(child);
  }
  if (ole) g_object_unref(ole);
  if (file) g_object_unref(file);
  EXPECT_FALSE(streams.empty()) << path;
  return streams;
}

void WriteStreams(const std::string& path, const Streams& streams) {
  GsfOutput* file = gsf_output_stdio_new(path.c_str(), nullptr);
  ASSERT_NE(file, nullptr) << path;
  GsfOutfile* ole = gsf_outfile_msole_new(file);
  for (const auto& stream : streams) {
    GsfOutput* child = gsf_outfile_new_child(ole, stream.first.c_str(), FALSE);
    gsf_output_write(child, stream.second.size(), reinterpret_cast<const guint8*>(stream.second.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  g_object_unref(file);
}

std::string& StreamOf(Streams& streams, const std::string& name) {
  for (auto& stream : streams) {
    if (stream.first == name) return stream.second;
  }
  ADD_FAILURE() << "no stream " << name;
  streams.emplace_back(name, std::string());
  return streams.back().second;
}

void PutU16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string& bytes, std::uint32_t value) {
  PutU16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
  PutU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

void SetU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  std::string encoded;
  PutU32(encoded, value);
  bytes.replace(at, 4, encoded);
}

// `source` with its streams changed by `change`, written as `name`.
template <typename Change>
std::string Rewrite(const TempDir& dir, const char* source, const std::string& name, Change change) {
  Streams streams = ReadStreams(SourcePath(source));
  change(streams);
  const std::string path = dir.Child(name);
  WriteStreams(path, streams);
  return path;
}

// A Clx of `pieces` pieces: the first holds "Piece text." (8-bit, at
// `textAt` in WordDocument), the others are empty.
std::string PieceTable(std::uint32_t pieces, std::uint32_t textAt) {
  const std::string text = "Piece text.";
  std::string plc;
  PutU32(plc, 0);
  for (std::uint32_t i = 0; i < pieces; ++i) PutU32(plc, static_cast<std::uint32_t>(text.size()));
  for (std::uint32_t i = 0; i < pieces; ++i) {
    PutU16(plc, 0);
    PutU32(plc, (textAt * 2) | 0x40000000);
    PutU16(plc, 0);
  }
  std::string clx = "\x02";
  PutU32(clx, static_cast<std::uint32_t>(plc.size()));
  return clx + plc;
}

std::string BiffRecord(std::uint16_t type, const std::string& data) {
  std::string record;
  PutU16(record, type);
  PutU16(record, static_cast<std::uint16_t>(data.size()));
  return record + data;
}

// A workbook of `fillers` records before a shared-string table of `empty`
// empty strings and a last one, `last`, split into CONTINUE records.
std::string Workbook(std::uint32_t fillers, std::uint32_t empty, const std::string& last) {
  std::string book = BiffRecord(0x0809, std::string(16, '\0'));
  for (std::uint32_t i = 0; i < fillers; ++i) book += BiffRecord(0x00E1, "");
  std::vector<std::string> parts(1);
  PutU32(parts[0], empty + 1);
  PutU32(parts[0], empty + 1);
  std::string lastString;
  PutU16(lastString, static_cast<std::uint16_t>(last.size()));
  lastString += '\0' + last;
  for (std::uint32_t i = 0; i <= empty; ++i) {
    const std::string item = i < empty ? std::string(3, '\0') : lastString;
    if (parts.back().size() + item.size() > kBiffRecordBytes) parts.emplace_back();
    parts.back() += item;
  }
  book += BiffRecord(0x00FC, parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) book += BiffRecord(0x003C, parts[i]);
  return book + BiffRecord(0x000A, "");
}

// A presentation stream of `fillers` empty atoms before a text atom.
std::string Presentation(std::uint32_t fillers, const std::string& text) {
  std::string stream;
  for (std::uint32_t i = 0; i < fillers; ++i) {
    PutU16(stream, 0);
    PutU16(stream, 0x0FFF);
    PutU32(stream, 0);
  }
  PutU16(stream, 0);
  PutU16(stream, 0x0FA8);
  PutU32(stream, static_cast<std::uint32_t>(text.size()));
  return stream + text;
}

bool TextHas(const ParseOutcome& outcome, const std::string& words) {
  return outcome.out.get(CE::MD_TEXT_CONTENT, "").asString().find(words) != std::string::npos;
}

// Cut anywhere, a file is refused or read in part, its common fields kept;
// cut in its header or its first sectors, it is refused.
TEST_F(LegacyPluginTest, TruncatedFilesFailCleanly) {
  for (const char* fixture : {kReport, kBudget, kDeck}) {
    const std::string source = SourcePath(fixture);
    const std::size_t size = ReadFile(source).size();
    for (const std::size_t bytes : {std::size_t(0), std::size_t(100), std::size_t(1024), size / 2, size - 512}) {
      SCOPED_TRACE(std::string(fixture) + " cut at " + std::to_string(bytes));
      const ParseOutcome outcome =
          Parse(WriteTruncated(dir_, source, bytes, "cut" + source.substr(source.rfind('.'))));
      if (bytes <= 1024) {
        EXPECT_TRUE(outcome.PluginFailed());
      }
      if (outcome.PluginFailed()) {
        EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
      }
    }
  }
}

TEST_F(LegacyPluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.doc", "random.dot", "random.xls", "random.xlt", "random.ppt", "random.pot"});
}

// A piece table of more pieces than the bound is refused, the summary
// kept; one of as many is read.
TEST_F(LegacyPluginTest, PieceTablesAboveTheBoundAreRefused) {
  for (const std::uint32_t pieces : {zoltce_legacy::kMaxPieces, zoltce_legacy::kMaxPieces + 1}) {
    SCOPED_TRACE(pieces);
    const std::string path = Rewrite(dir_, kReport, "pieces.doc", [pieces](Streams& streams) {
      std::string& document = StreamOf(streams, "WordDocument");
      const auto textAt = static_cast<std::uint32_t>(document.size());
      document += "Piece text.";
      const std::string clx = PieceTable(pieces, textAt);
      SetU32(document, kLcbClxAt, static_cast<std::uint32_t>(clx.size()));
      StreamOf(streams, "1Table") = clx;
    });
    const ParseOutcome outcome = Parse(path);
    const bool within = pieces <= zoltce_legacy::kMaxPieces;
    EXPECT_EQ(outcome.PluginFailed(), !within);
    EXPECT_EQ(TextHas(outcome, "Piece text."), within);
    EXPECT_EQ(outcome.out.get(CE::MD_TITLE, "").asString(), "Quarterly report");
  }
}

// A FIB that places a Clx larger than the bound is refused before the
// table stream is read.
TEST_F(LegacyPluginTest, ClxAboveTheBoundIsNotRead) {
  const std::string path = Rewrite(dir_, kReport, "clx.doc", [](Streams& streams) {
    SetU32(StreamOf(streams, "WordDocument"), kLcbClxAt, zoltce_legacy::kMaxClxBytes + 1);
  });
  const ParseOutcome outcome = Parse(path);
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
  EXPECT_EQ(outcome.out.get(CE::MD_TITLE, "").asString(), "Quarterly report");
}

// The shared strings are read up to the bound, and the walk stops there
// cleanly with what it has.
TEST_F(LegacyPluginTest, SharedStringsStopAtTheBound) {
  struct Case {
    std::uint32_t before;  // empty strings before the last one
    bool read;
  };
  for (const Case c : {Case{zoltce_legacy::kMaxSharedStrings - 1, true}, Case{zoltce_legacy::kMaxSharedStrings, false}}) {
    SCOPED_TRACE(c.before);
    const std::string path = Rewrite(dir_, kBudget, "strings.xls", [&c](Streams& streams) {
      StreamOf(streams, "Workbook") = Workbook(0, c.before, "Last string");
    });
    const ParseOutcome outcome = Parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(TextHas(outcome, "Last string"), c.read);
  }
}

// Past the records the bound allows, neither walk reads on: the workbook
// whose table lies beyond is damaged, the presentation stops with what it
// has.
TEST_F(LegacyPluginTest, RecordWalksStopAtTheBound) {
  for (const std::uint32_t fillers : {zoltce_legacy::kMaxRecords - 10, zoltce_legacy::kMaxRecords}) {
    SCOPED_TRACE(fillers);
    const bool within = fillers < zoltce_legacy::kMaxRecords;
    const ParseOutcome book = Parse(Rewrite(dir_, kBudget, "records.xls", [fillers](Streams& streams) {
      StreamOf(streams, "Workbook") = Workbook(fillers, 0, "Last string");
    }));
    EXPECT_EQ(book.PluginFailed(), !within);
    EXPECT_EQ(TextHas(book, "Last string"), within);
    const ParseOutcome deck = Parse(Rewrite(dir_, kDeck, "records.ppt", [fillers](Streams& streams) {
      StreamOf(streams, "PowerPoint Document") = Presentation(fillers, "Last atom");
    }));
    EXPECT_FALSE(deck.PluginFailed());
    EXPECT_EQ(TextHas(deck, "Last atom"), within);
  }
}

// A summary stream above the bound is not handed to libgsf; the text is
// still read.
TEST_F(LegacyPluginTest, SummariesAboveTheBoundAreNotRead) {
  for (const std::int64_t size : {zoltce_legacy::kMaxSummaryBytes, zoltce_legacy::kMaxSummaryBytes + 1}) {
    SCOPED_TRACE(size);
    const ParseOutcome outcome = Parse(Rewrite(dir_, kReport, "summary.doc", [size](Streams& streams) {
      StreamOf(streams, "\005SummaryInformation").resize(static_cast<std::size_t>(size));
    }));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), size <= zoltce_legacy::kMaxSummaryBytes);
    EXPECT_TRUE(TextHas(outcome, "Quarterly report"));
  }
}

// A summary whose values do not fit where they stand is not handed to
// libgsf (which would read past them or leak what it half-read): its fields
// are left out, the text is read.
TEST_F(LegacyPluginTest, DamagedSummariesAreNotRead) {
  // The fixtures' summary: the section at 48, thirteen properties, the code
  // page first, the title's type and count at 168 and 172.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    bool read;
  };
  const Case cases[] = {
      {"as written", 168, 30, true},
      {"a title longer than its place", 172, 0xFFFF, false},
      {"a title longer than any string", 172, 0x10000, false},
      {"a variant outside a vector", 168, 12, false},
      {"a vector of empty items", 168, 0x1000, false},
      {"a vector of more items than its place holds", 168, 0x1003, false},
      {"a type no property set holds", 168, 0x2000, false},
      {"an unknown format", 28, 0x12345678, false},
      {"more properties than the bound", 52, zoltce_legacy::kMaxProperties + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParseOutcome outcome = Parse(Rewrite(dir_, kReport, "summary.doc", [&c](Streams& streams) {
      SetU32(StreamOf(streams, "\005SummaryInformation"), c.at, c.value);
    }));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), c.read);
    EXPECT_EQ(outcome.out.isMember(CE::MD_CONTENT_CREATION_DATE), c.read);
    EXPECT_TRUE(TextHas(outcome, "Quarterly report"));
  }
}

// Each summary field ExifTool shows is the one the plug-in gives.
void ExpectAgreesWithExifTool(const std::vector<std::string>& files,
                              const std::function<ParseOutcome(const std::string&)>& parse) {
  std::vector<std::string> args = {"-j", "-charset", "UTF8"};
  args.insert(args.end(), files.begin(), files.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value report;
  ASSERT_TRUE(CE::fromString(report, run.out)) << run.err;
  ASSERT_EQ(report.size(), files.size());
  const std::pair<const std::string&, const char*> fields[] = {
      {CE::MD_TITLE, "Title"},          {CE::MD_AUTHORS, "Author"},
      {CE::MD_DESCRIPTION, "Subject"},  {CE::MD_KEYWORDS, "Keywords"},
      {CE::MD_COMMENT, "Comments"},     {CE::MD_CONTRIBUTORS, "LastModifiedBy"},
      {CE::MD_ORGANIZATIONS, "Company"}, {CE::MD_ENCODING_APPLICATIONS, "Software"},
  };
  for (const Json::Value& tags : report) {
    const std::string path = tags["SourceFile"].asString();
    SCOPED_TRACE(path);
    const ParseOutcome outcome = parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    for (const auto& field : fields) {
      const std::string expected = tags.get(field.second, "").asString();
      if (!expected.empty()) {
        EXPECT_EQ(outcome.out.get(field.first, "").asString(), expected) << field.second;
      }
    }
  }
}

TEST_F(LegacyPluginTest, FixturesAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  std::vector<std::string> files;
  for (const char* name : {"report.doc", "letter.dot", "locked.doc", "budget.xls", "plan.xlt", "locked.xls",
                           "deck.ppt", "theme.pot", "locked.ppt"}) {
    files.push_back(SourcePath(std::string("tests/data/plugins/legacy/") + name));
  }
  ExpectAgreesWithExifTool(files, [this](const std::string& path) { return Parse(path); });
}

std::vector<std::string>* gFound = nullptr;

int CollectOfficeFile(const char* path, const struct stat*, int type, struct FTW*) {
  const std::string name = path;
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  const bool wanted = ext == "doc" || ext == "xls" || ext == "ppt" || ext == "dot" || ext == "xlt" || ext == "pot";
  if (type == FTW_F && wanted && ReadFile(name).compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") == 0) {
    gFound->push_back(name);
  }
  return 0;
}

// Office files that Debian packages ship (test data of office libraries),
// read by ExifTool too.
TEST_F(LegacyPluginTest, DebianFilesAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  std::vector<std::string> files;
  gFound = &files;
  nftw("/usr/share", CollectOfficeFile, 16, FTW_PHYS);
  gFound = nullptr;
  if (files.empty()) GTEST_SKIP() << "no Word, Excel or PowerPoint files below /usr/share";
  ExpectAgreesWithExifTool(files, [this](const std::string& path) { return Parse(path); });
}

}  // namespace
}  // namespace zoltce_test
