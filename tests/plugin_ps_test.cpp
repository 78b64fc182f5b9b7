// The PostScript plug-in through a real Parser: the fixtures of
// samples/make_page_samples.py against their expected fields, real files
// from Debian packages against ExifTool's reading of their comments, and
// hostile programs made here: cut, random, with a binary header that points
// past the file, endless comment lines and strings.

#include <unistd.h>

#include <glob.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "ps/ps_reader.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

const char kExifTool[] = "/usr/bin/exiftool";
const char kReport[] = "tests/data/plugins/ps/report.ps";

class PsPluginTest : public PluginTest {};

std::string Text(const ParseOutcome& outcome) { return outcome.out.get(CE::MD_TEXT_CONTENT, "").asString(); }

// A cut program is still a program: what precedes the cut is read; cut
// before its signature it is none.
TEST_F(PsPluginTest, TruncatedProgramsKeepWhatPrecedesTheCut) {
  const std::string source = SourcePath(kReport);
  const std::string bytes = ReadFile(source);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, bytes.find("%%Pages"), bytes.find("second"),
                                bytes.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, cut, "cut.ps"));
    EXPECT_EQ(outcome.PluginFailed(), cut < 2);
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), cut > bytes.find("%%Title"));
    EXPECT_EQ(outcome.out.isMember(CE::MD_NUMBER_OF_PAGES), cut > bytes.find("%%Pages: 2"));
  }
}

// Many example programs begin without their "%!" line: what they show is
// still their text; bytes that are not text stay no program.
TEST_F(PsPluginTest, ProgramsWithoutTheirHeaderLineGiveTheirText) {
  const ParseOutcome headless = Parse(dir_.WriteFile(
      "example.ps", "/Times-Roman findfont 12 scalefont setfont\n72 720 moveto (Hello from a headless program) show\n"
                    "showpage\n"));
  EXPECT_FALSE(headless.PluginFailed());
  EXPECT_EQ(Text(headless), "Hello from a headless program");
  EXPECT_FALSE(headless.out.isMember(CE::MD_TITLE));
  const ParseOutcome binary =
      Parse(dir_.WriteFile("binary.ps", std::string("/Times-Roman findfont\0\x01\x02 12 scalefont setfont show", 48)));
  EXPECT_TRUE(binary.PluginFailed());
}

TEST_F(PsPluginTest, RandomBytesFailCleanly) { ExpectRandomBytesFailCleanly({"random.ps", "random.eps"}); }

std::string DosEpsHeader(std::uint32_t offset, std::uint32_t length) {
  std::string header = "\xC5\xD0\xD3\xC6";
  for (const std::uint32_t value : {offset, length}) {
    for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>(value >> shift & 0xFF);
  }
  return header + std::string(18, '\0');
}

// One bound each: a binary header pointing past the file is no EPS; a
// comment line past its bound is cut there (its value too); a string of a
// megabyte is kept to its bound and the rest of the program still read;
// parentheses nested a million deep cost one pass.
TEST_F(PsPluginTest, HostileProgramsStayBounded) {
  const std::string longTitle = "%!PS\n%%Title: " + Repeat("t", 1 << 20) + "\n(after) show\n";
  const std::string longString = "%!PS\n(" + Repeat("s", 1 << 20) + ") show (after) show\n";
  const std::string deep = "%!PS\n(before) show (" + Repeat("(", 1 << 20) + "\n";
  struct Case {
    const char* name;
    std::string program;
    bool fails;
    std::size_t titleBytes;
    std::string textEnd;
  };
  const Case cases[] = {
      {"header past the file", DosEpsHeader(30, 1 << 30) + "%!PS\n%%Title: x\n", true, 0, ""},
      {"header before itself", DosEpsHeader(4, 10) + "%!PS\n%%Title: x\n", true, 0, ""},
      {"header within the file", DosEpsHeader(30, 17) + "%!PS\n%%Title: x\nrest", false, 1, ""},
      {"long comment line", longTitle, false, zoltce_ps::kMaxCommentLine - 9, "after"},
      {"long string", longString, false, 0, "after"},
      {"deep parentheses", deep, false, 0, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(dir_.WriteFile("hostile.ps", c.program));
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    EXPECT_EQ(outcome.out.get(CE::MD_TITLE, "").asString().size(), c.titleBytes);
    const std::string text = Text(outcome);
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.textEnd.size())), c.textEnd);
    EXPECT_LE(text.size(), zoltce_ps::kMaxStringBytes + 16);
  }
}

// The dates structuring comments are written with, as the writers do.
TEST_F(PsPluginTest, ReadsTheDatesWritersWrite) {
  const std::pair<const char*, Json::Int64> cases[] = {
      {"D:20240305143000Z00'00'", 1709649000},
      {"(D:2024)", 1704067200},
      {"Tue Mar  5 14:30:00 2024", 1709649000},
      {"Tue Mar 05 2024 14:30", 1709649000},
      {"(3/5/24) (2:30 PM)", 1709649000},
      {"3/5/2024 12:10 AM", 1709597400},
      {"2024-03-05T14:30:00Z", 1709649000},
      {"yesterday", -1},
      {"13/45/2024", -1},
  };
  for (const auto& [date, seconds] : cases) {
    SCOPED_TRACE(date);
    const std::string program = std::string("%!PS\n%%CreationDate: ") + date + "\n";
    const ParseOutcome outcome = Parse(dir_.WriteFile("dated.ps", program));
    EXPECT_EQ(outcome.out.get(CE::MD_CONTENT_CREATION_DATE, -1).asInt64(), seconds);
  }
}

std::vector<std::string> RealPostScript() {
  std::vector<std::string> files;
  for (const char* pattern : {"/usr/share/vim/vim*/print/*.ps", "/usr/share/tcltk/tk*/images/*.eps"}) {
    glob_t found;
    if (glob(pattern, 0, nullptr, &found) == 0) files.insert(files.end(), found.gl_pathv, found.gl_pathv + found.gl_pathc);
    globfree(&found);
  }
  files.push_back(SourcePath(kReport));
  files.push_back(SourcePath("tests/data/plugins/ps/drawing.eps"));
  return files;
}

// The comments as another reader sees them: vim's print resources, Tk's
// logos (written by a drawing program) and the fixtures.
TEST_F(PsPluginTest, CommentsAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  const std::vector<std::string> files = RealPostScript();
  std::vector<std::string> args = {"-j", "-n"};
  args.insert(args.end(), files.begin(), files.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value report;
  ASSERT_TRUE(CE::fromString(report, run.out)) << run.err;
  ASSERT_EQ(report.size(), files.size());
  for (const Json::Value& tags : report) {
    SCOPED_TRACE(tags["SourceFile"].asString());
    const ParseOutcome outcome = Parse(tags["SourceFile"].asString());
    EXPECT_EQ(outcome.out.get(CE::MD_TITLE, "").asString(), tags.get("Title", "").asString());
    EXPECT_EQ(outcome.out.get(CE::MD_CREATOR, "").asString(), tags.get("Creator", "").asString());
    std::vector<std::string> names;
    for (const Json::Value& name : tags["For"].isArray() ? tags["For"] : Json::Value(Json::arrayValue)) {
      names.push_back(name.asString());
    }
    if (tags["For"].isString()) names.push_back(tags["For"].asString());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    EXPECT_EQ(outcome.out.get(CE::MD_AUTHORS, "").asString(), joined);
    // ExifTool reads no trailer: a deferred count is "atend" there.
    if (tags["Pages"].isIntegral()) {
      EXPECT_EQ(outcome.out[CE::MD_NUMBER_OF_PAGES].asInt64(), tags["Pages"].asInt64());
    }
    if (tags.isMember("ImageWidth")) {
      EXPECT_EQ(outcome.out[CE::MD_PAGE_WIDTH].asInt64(), tags["ImageWidth"].asInt64());
      EXPECT_EQ(outcome.out[CE::MD_PAGE_HEIGHT].asInt64(), tags["ImageHeight"].asInt64());
    }
  }
}

}  // namespace
}  // namespace zoltce_test
