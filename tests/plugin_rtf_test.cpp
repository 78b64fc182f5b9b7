// The RTF plug-in through a real Parser: the fixtures of
// samples/make_rtf_samples.py against their expected fields and against
// ExifTool's reading of their info groups, and hostile documents made here:
// cut, random, nested past the bound, with huge declared binary data and
// endless control words.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "rtf/rtf_reader.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

const char kExifTool[] = "/usr/bin/exiftool";
const char kLetter[] = "tests/data/plugins/rtf/letter.rtf";

class RtfPluginTest : public PluginTest {};

// Cut anywhere, a document is damaged: what was read stays, the common
// fields too; cut before its signature it is no document.
TEST_F(RtfPluginTest, TruncatedDocumentsFailCleanly) {
  const std::string source = SourcePath(kLetter);
  const std::string bytes = ReadFile(source);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.find("{\\header"), bytes.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, cut, "cut.rtf"));
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), cut > bytes.find("{\\title"));
  }
}

TEST_F(RtfPluginTest, RandomBytesFailCleanly) { ExpectRandomBytesFailCleanly({"random.rtf"}); }

// One bound each: groups nested past the limit are refused with the text
// before them kept; a \bin that declares more than the file holds ends the
// document; a control word or parameter of a megabyte is cut at its bound,
// the rest read as text, in one pass.
TEST_F(RtfPluginTest, HostileDocumentsStayBounded) {
  const std::string deep = "{\\rtf1 before" + Repeat("{", zoltce_rtf::kMaxGroupDepth + 1) + "inside" +
                           Repeat("}", zoltce_rtf::kMaxGroupDepth + 1) + "}";
  const std::string nested = "{\\rtf1 before" + Repeat("{", zoltce_rtf::kMaxGroupDepth - 2) + "inside" +
                             Repeat("}", zoltce_rtf::kMaxGroupDepth - 2) + "}";
  struct Case {
    const char* name;
    std::string document;
    bool fails;
    std::string textStart;
  };
  const Case cases[] = {
      {"too deep", deep, true, "before"},
      {"deep within the bound", nested, false, "beforeinside"},
      {"huge \\bin", "{\\rtf1 kept\\bin999999999999 {{{lost}", true, "kept"},
      {"long control word", "{\\rtf1 a\\" + Repeat("x", 1 << 20) + " b}", false, "axxx"},
      {"long parameter", "{\\rtf1 a\\u" + Repeat("9", 1 << 20) + " b}", false, "a\ufffd999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(dir_.WriteFile("hostile.rtf", c.document));
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    const std::string text = outcome.out.get(CE::MD_TEXT_CONTENT, "").asString();
    EXPECT_EQ(text.substr(0, c.textStart.size()), c.textStart);
    EXPECT_LE(text.size(), std::size_t{1} << 20);
  }
}

// The info group as another reader sees it. (ExifTool reads a double-byte
// code page's bytes one at a time, so the Japanese fixture is left out.)
TEST_F(RtfPluginTest, InfoGroupAgreesWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  const std::vector<std::string> files = {SourcePath(kLetter), SourcePath("tests/data/plugins/rtf/cyrillic.rtf")};
  std::vector<std::string> args = {"-j", "-n"};
  args.insert(args.end(), files.begin(), files.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value report;
  ASSERT_TRUE(CE::fromString(report, run.out)) << run.err;
  ASSERT_EQ(report.size(), files.size());
  const std::pair<const std::string&, const char*> fields[] = {
      {CE::MD_TITLE, "Title"},         {CE::MD_DESCRIPTION, "Subject"},   {CE::MD_AUTHORS, "Author"},
      {CE::MD_CONTRIBUTORS, "LastModifiedBy"}, {CE::MD_KEYWORDS, "Keywords"}, {CE::MD_COMMENT, "Comments"},
      {CE::MD_ORGANIZATIONS, "Company"},
  };
  for (const Json::Value& tags : report) {
    SCOPED_TRACE(tags["SourceFile"].asString());
    const ParseOutcome outcome = Parse(tags["SourceFile"].asString());
    for (const auto& [key, name] : fields) {
      if (tags.isMember(name)) {
        EXPECT_EQ(outcome.out.get(key, "").asString(), tags[name].asString()) << name;
      }
    }
    EXPECT_EQ(outcome.out[CE::MD_NUMBER_OF_PAGES].asInt64(), tags["Pages"].asInt64());
  }
}

}  // namespace
}  // namespace zoltce_test
