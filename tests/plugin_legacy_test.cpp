// The legacy office plug-in through a real Parser: compound files the
// project made (samples/make_legacy_samples.py) against their expected
// fields, files cut short and random bytes, one test per bound on files
// rewritten here with libgsf's writer; the summaries against ExifTool and
// the text of files Debian ships against readers of their own.

#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
const char kCatdoc[] = "/usr/bin/catdoc";
const char kPerl[] = "/usr/bin/perl";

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

std::uint32_t U32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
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

// A presentation stream of a text atom inside `depth` nested containers.
std::string NestedPresentation(std::size_t depth, const std::string& text) {
  std::string stream;
  PutU16(stream, 0);
  PutU16(stream, 0x0FA8);
  PutU32(stream, static_cast<std::uint32_t>(text.size()));
  stream += text;
  for (std::size_t i = 0; i < depth; ++i) {
    std::string outer;
    PutU16(outer, 0x000F);
    PutU16(outer, 0x0FFF);
    PutU32(outer, static_cast<std::uint32_t>(stream.size()));
    stream = outer + stream;
  }
  return stream;
}

// Where the Current User atom keeps the offset of the last edit.
constexpr std::size_t kCurrentEditAt = 16;

// `presentation` with one more edit, whose persist directory places
// `objects` more objects (at offset 0, in runs of at most 4095 as the
// format has them) and whose UserEditAtom goes back to the last one.
void AppendEdit(std::string& presentation, std::string& currentUser, std::uint32_t objects) {
  const std::uint32_t lastEdit = U32At(currentUser, kCurrentEditAt);
  std::string offsets;
  for (std::uint32_t id = 1000, left = objects; left > 0;) {
    const std::uint32_t run = std::min<std::uint32_t>(left, 4095);
    PutU32(offsets, id | run << 20);
    for (std::uint32_t i = 0; i < run; ++i) PutU32(offsets, 0);
    id += run;
    left -= run;
  }
  const auto directoryAt = static_cast<std::uint32_t>(presentation.size());
  PutU16(presentation, 0);
  PutU16(presentation, 0x1772);
  PutU32(presentation, static_cast<std::uint32_t>(offsets.size()));
  presentation += offsets;
  const auto editAt = static_cast<std::uint32_t>(presentation.size());
  std::string edit;
  for (const std::uint32_t field : {256u, 0x03000000u, lastEdit, directoryAt, 1u, 8u, 1u}) PutU32(edit, field);
  PutU16(presentation, 0);
  PutU16(presentation, 0x0FF5);
  PutU32(presentation, static_cast<std::uint32_t>(edit.size()));
  presentation += edit;
  SetU32(currentUser, kCurrentEditAt, editAt);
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

// The persist directories are read up to the bound; past it the edits
// are not followed and the presentation is read record by record, the
// version of a slide the last save replaced with it.
TEST_F(LegacyPluginTest, PersistDirectoriesStopAtTheBound) {
  // The fixture's own directories place seven objects.
  for (const std::uint32_t added : {zoltce_legacy::kMaxPersistObjects - 64, zoltce_legacy::kMaxPersistObjects}) {
    SCOPED_TRACE(added);
    const ParseOutcome outcome = Parse(Rewrite(dir_, kDeck, "persist.ppt", [added](Streams& streams) {
      AppendEdit(StreamOf(streams, "PowerPoint Document"), StreamOf(streams, "Current User"), added);
    }));
    const bool within = added < zoltce_legacy::kMaxPersistObjects;
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_TRUE(TextHas(outcome, "Q1: design and build"));
    EXPECT_EQ(TextHas(outcome, "Q1: draft"), !within);
  }
}

// Containers nested as deep as the bound are entered, deeper ones not.
TEST_F(LegacyPluginTest, NestingDeeperThanTheBoundIsNotEntered) {
  for (const std::size_t depth : {zoltce_legacy::kMaxRecordDepth, zoltce_legacy::kMaxRecordDepth + 1}) {
    SCOPED_TRACE(depth);
    const ParseOutcome outcome = Parse(Rewrite(dir_, kDeck, "nested.ppt", [depth](Streams& streams) {
      StreamOf(streams, "PowerPoint Document") = NestedPresentation(depth, "Deep atom");
    }));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(TextHas(outcome, "Deep atom"), depth <= zoltce_legacy::kMaxRecordDepth);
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

// ExifTool's report of `files`: the summary fields as they are in the file
// (-b: a string of a code page ExifTool has no table for comes as its
// bytes, in base64), numbers as numbers (-n), and every copy of a tag (-a,
// each property set has its code page) named by copy (-G4). Word's own
// copies of the dates and counts (MS-DOC, local times) are left out.
std::vector<Json::Value> ExifToolReport(const std::vector<std::string>& files) {
  std::vector<std::string> args = {"-j", "-b", "-n", "-a", "-G4", "-charset", "UTF8", "--MS-DOC:all"};
  for (const char* tag : {"Title", "Author", "Subject", "Keywords", "Comments", "LastModifiedBy", "Company",
                          "Software", "CodePage", "CreateDate", "ModifyDate", "Pages", "Slides", "HeadingPairs",
                          "TitleOfParts"}) {
    args.push_back(std::string("-") + tag);
  }
  args.insert(args.end(), files.begin(), files.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value report;
  EXPECT_TRUE(CE::fromString(report, run.out)) << run.err;
  EXPECT_EQ(report.size(), files.size());
  std::vector<Json::Value> tags;
  for (const Json::Value& file : report) {
    // "Unknown:Title" and "Copy1:CodePage" to "Title" and a list of code
    // pages; of the other tags the main copy.
    Json::Value named;
    for (const std::string& key : file.getMemberNames()) {
      const std::size_t colon = key.find(':');
      const std::string name = colon == std::string::npos ? key : key.substr(colon + 1);
      if (name == "CodePage") {
        named["CodePages"].append(file[key]);
      } else if (key.compare(0, 4, "Copy") != 0 || !named.isMember(name)) {
        named[name] = file[key];
      }
    }
    tags.push_back(named);
  }
  return tags;
}

struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};

// iconv's name of a Windows code page; Mac Simplified Chinese is GB 2312.
std::string IconvName(int codePage) {
  const std::map<int, std::string> names = {
      {1200, "UTF-16LE"}, {10000, "MACINTOSH"}, {10001, "SHIFT_JIS"}, {10008, "GB2312"}, {65001, "UTF-8"}};
  const auto found = names.find(codePage);
  return found != names.end() ? found->second : "CP" + std::to_string(codePage);
}

// ExifTool's string as text: as it is, or its bytes in one of the code
// pages it reports (it does not say which property set a field is of).
std::vector<std::string> Readings(const Json::Value& value, const Json::Value& codePages) {
  const std::string text = value.asString();
  const std::string prefix = "base64:";
  if (text.compare(0, prefix.size(), prefix) != 0) return {text};
  gsize size = 0;
  const std::unique_ptr<guchar, GFreeDeleter> bytes(g_base64_decode(text.c_str() + prefix.size(), &size));
  std::vector<std::string> readings;
  for (const Json::Value& codePage : codePages) {
    // A code page is a 16-bit property: UTF-8's 65001 may read as -535.
    const int number = codePage.asInt() < 0 ? codePage.asInt() + 0x10000 : codePage.asInt();
    const std::unique_ptr<gchar, GFreeDeleter> converted(g_convert(reinterpret_cast<const gchar*>(bytes.get()),
        static_cast<gssize>(size), "UTF-8", IconvName(number).c_str(), nullptr, nullptr, nullptr));
    if (converted) readings.emplace_back(converted.get());
  }
  return readings;
}

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// ExifTool's "YYYY:MM:DD HH:MM:SS" of a FILETIME, which is UTC, as the
// seconds since the epoch the plug-in stores; false for a date unset.
bool ExifToolSeconds(const std::string& date, std::int64_t* seconds) {
  std::tm parts{};
  if (date.size() != 19 || strptime(date.c_str(), "%Y:%m:%d %H:%M:%S", &parts) == nullptr || parts.tm_year < 0) {
    return false;
  }
  *seconds = timegm(&parts);
  return true;
}

// Each summary field ExifTool shows is the one the plug-in gives: strings
// without their surrounding blanks (a blank one is no value), dates of
// either summary, the page or slide count.
void ExpectAgreesWithExifTool(const std::vector<std::string>& files,
                              const std::function<ParseOutcome(const std::string&)>& parse) {
  const std::pair<const std::string&, const char*> strings[] = {
      {CE::MD_TITLE, "Title"},          {CE::MD_AUTHORS, "Author"},
      {CE::MD_DESCRIPTION, "Subject"},  {CE::MD_KEYWORDS, "Keywords"},
      {CE::MD_COMMENT, "Comments"},     {CE::MD_CONTRIBUTORS, "LastModifiedBy"},
      {CE::MD_ORGANIZATIONS, "Company"}, {CE::MD_ENCODING_APPLICATIONS, "Software"},
  };
  const std::pair<const std::string&, const char*> dates[] = {
      {CE::MD_CONTENT_CREATION_DATE, "CreateDate"}, {CE::MD_CONTENT_MODIFICATION_DATE, "ModifyDate"}};
  for (const Json::Value& tags : ExifToolReport(files)) {
    const std::string path = tags["SourceFile"].asString();
    SCOPED_TRACE(path);
    const ParseOutcome outcome = parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    for (const auto& field : strings) {
      if (!tags.isMember(field.second)) continue;
      std::set<std::string> readings;
      for (const std::string& reading : Readings(tags[field.second], tags["CodePages"])) {
        readings.insert(TrimBlanks(reading));
      }
      if (readings == std::set<std::string>{""}) continue;
      EXPECT_EQ(readings.count(outcome.out.get(field.first, "").asString()), 1u)
          << field.second << ": " << tags[field.second].asString() << " vs "
          << outcome.out.get(field.first, "").asString();
    }
    for (const auto& field : dates) {
      std::int64_t seconds = 0;
      if (!ExifToolSeconds(tags.get(field.second, "").asString(), &seconds)) continue;
      EXPECT_EQ(outcome.out.get(field.first, 0).asInt64(), seconds) << field.second;
    }
    for (const char* count : {"Pages", "Slides"}) {
      if (tags.isMember(count) && tags[count].asInt() > 0) {
        EXPECT_EQ(outcome.out.get(CE::MD_NUMBER_OF_PAGES, 0).asInt(), tags[count].asInt()) << count;
      }
    }
  }
}

TEST_F(LegacyPluginTest, FixturesAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  std::vector<std::string> files;
  for (const char* name : {"report.doc", "letter.dot", "locked.doc", "budget.xls", "budget95.xls", "plan.xlt",
                           "locked.xls", "deck.ppt", "theme.pot", "locked.ppt"}) {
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

// The Word, Excel and PowerPoint files below /usr/share: test data of
// office libraries (libspreadsheet-parseexcel-perl, libole-storage-lite-perl,
// libspreadsheet-writeexcel-perl, golang-github-gabriel-vasile-mimetype-dev),
// of a virus scanner (clamav-testfiles) and documentation (libsystemc-doc).
std::vector<std::string> DebianOfficeFiles() {
  std::vector<std::string> files;
  gFound = &files;
  nftw("/usr/share", CollectOfficeFile, 16, FTW_PHYS);
  gFound = nullptr;
  return files;
}

TEST_F(LegacyPluginTest, DebianFilesAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  const std::vector<std::string> files = DebianOfficeFiles();
  if (files.empty()) GTEST_SKIP() << "no Word, Excel or PowerPoint files below /usr/share";
  ExpectAgreesWithExifTool(files, [this](const std::string& path) { return Parse(path); });
}

// The words of `text`: runs of letters and digits with a letter in them.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool letter = false;
  for (const char* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char_validated(at, -1);
    if (c != gunichar(-1) && c != gunichar(-2) && g_unichar_isalnum(c)) {
      word.append(at, g_utf8_next_char(at) - at);
      letter = letter || g_unichar_isalpha(c);
      continue;
    }
    if (letter) words.push_back(word);
    word.clear();
    letter = false;
  }
  if (letter) words.push_back(word);
  return words;
}

// The text cells of workbooks as Spreadsheet::ParseExcel reads them, each
// workbook's after a line of its path behind a record separator; "japanese"
// before a path decodes its 8-bit strings as Shift-JIS (FmtJapan), which
// the reader does not tell from the workbook by itself.
const char kTextCells[] = R"(
use Encode; use Spreadsheet::ParseExcel; use Spreadsheet::ParseExcel::FmtJapan;
binmode STDOUT, ':utf8';
while (my ($kind, $file) = splice(@ARGV, 0, 2)) {
  my $japanese = $kind eq 'japanese' ? Spreadsheet::ParseExcel::FmtJapan->new(Code => 'utf8') : undef;
  my $book = Spreadsheet::ParseExcel->new->parse($file, $japanese);
  print "\x1e$file\n";
  next unless $book;
  for my $sheet ($book->worksheets) {
    my ($r0, $r1) = $sheet->row_range; my ($c0, $c1) = $sheet->col_range;
    for my $r ($r0 .. $r1) { for my $c ($c0 .. $c1) {
      my $cell = $sheet->get_cell($r, $c);
      next unless $cell && $cell->type eq 'Text';
      print $japanese ? Encode::decode('UTF-8', $cell->value) : $cell->value, "\n";
    } }
  }
})";

std::map<std::string, std::string> SplitByFile(const std::string& output) {
  std::map<std::string, std::string> texts;
  std::size_t at = output.find('\x1e');
  while (at != std::string::npos) {
    const std::size_t line = output.find('\n', at);
    const std::size_t next = output.find('\x1e', at + 1);
    if (line == std::string::npos) break;
    const std::size_t end = next == std::string::npos ? output.size() : next;
    texts[output.substr(at + 1, line - at - 1)] = output.substr(line + 1, end - line - 1);
    at = next;
  }
  return texts;
}

bool IsExtension(const std::string& path, std::initializer_list<const char*> extensions) {
  for (const char* extension : extensions) {
    const std::string suffix = std::string(".") + extension;
    const std::size_t size = suffix.size();
    if (path.size() > size && path.compare(path.size() - size, size, suffix) == 0) return true;
  }
  return false;
}

// A presentation's slide titles as ExifTool reads them from the document
// summary: the last group its heading pairs count in the titles of parts
// (the fonts and the designs come first).
std::string SlideTitles(const Json::Value& tags) {
  const Json::Value& pairs = tags["HeadingPairs"];
  const Json::Value& parts = tags["TitleOfParts"];
  if (!pairs.isArray() || pairs.size() < 2 || !parts.isArray()) return "";
  int end = 0;
  for (Json::ArrayIndex i = 1; i < pairs.size(); i += 2) end += pairs[i].asInt();
  std::string titles;
  for (int i = end - pairs[pairs.size() - 1].asInt(); i >= 0 && i < end && i < int(parts.size()); ++i) {
    for (const std::string& reading : Readings(parts[i], tags["CodePages"])) titles += reading + "\n";
  }
  return titles;
}

// Every word another reader finds in a file is in the plug-in's text:
// catdoc's of Word's, Spreadsheet::ParseExcel's text cells of Excel's,
// and ExifTool's slide titles of PowerPoint's (catppt stops at the first
// record it does not know, which PowerPoint 2003 and later write).
TEST_F(LegacyPluginTest, DebianFilesTextAgreesWithOtherReaders) {
  for (const char* tool : {kExifTool, kCatdoc, kPerl}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (libimage-exiftool-perl, catdoc, perl)";
  }
  if (RunTool(kPerl, {"-MSpreadsheet::ParseExcel", "-e", "1"}).status != 0) {
    GTEST_SKIP() << "Spreadsheet::ParseExcel is not installed (libspreadsheet-parseexcel-perl)";
  }
  const std::vector<std::string> files = DebianOfficeFiles();
  if (files.empty()) GTEST_SKIP() << "no Word, Excel or PowerPoint files below /usr/share";
  const std::vector<Json::Value> report = ExifToolReport(files);
  std::map<std::string, std::string> expected;
  std::vector<std::string> workbooks = {"-e", kTextCells};
  for (const Json::Value& tags : report) {
    const std::string path = tags["SourceFile"].asString();
    if (IsExtension(path, {"doc", "dot"})) expected[path] = RunTool(kCatdoc, {"-d", "utf-8", path}).out;
    if (IsExtension(path, {"ppt", "pot"})) expected[path] = SlideTitles(tags);
    if (IsExtension(path, {"xls", "xlt"})) {
      const bool japanese = tags["CodePages"].isArray() && tags["CodePages"][0].asInt() == 932;
      workbooks.insert(workbooks.end(), {japanese ? "japanese" : "plain", path});
    }
  }
  const ToolRun cells = RunTool(kPerl, workbooks);
  ASSERT_EQ(cells.status, 0) << cells.err;
  for (const auto& workbook : SplitByFile(cells.out)) expected.insert(workbook);
  std::size_t checked = 0;
  for (const auto& file : expected) {
    SCOPED_TRACE(file.first);
    const ParseOutcome outcome = Parse(file.first);
    const std::string text = outcome.out.get(CE::MD_TEXT_CONTENT, "").asString();
    for (const std::string& word : Words(file.second)) {
      EXPECT_NE(text.find(word), std::string::npos) << word;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace zoltce_test
