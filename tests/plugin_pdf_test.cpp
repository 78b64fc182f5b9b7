// The pdf plug-in through a real Parser: documents the project made against
// their expected fields, a long document under the text limit, the text of a
// range of pages, and hostile input.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "support/page_range.h"
#include "text_pdf.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using PdfPluginTest = PluginTest;

// The text of the first pages, up to the limit; the count covers them all.
TEST_F(PdfPluginTest, LongDocumentTextStopsAtTheLimit) {
  const std::string path = dir_.WriteFile("long.pdf", MakeLongPdf(3000));
  Json::Value cfg;
  cfg["text_limit"] = 2000;
  const ParseOutcome outcome = Parse(path, cfg);
  EXPECT_EQ(outcome.out[CE::MD_NUMBER_OF_PAGES], 3000);
  const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
  EXPECT_EQ(text.size(), 2000u);
  EXPECT_EQ(text.find("Page 1 of the long document"), 0u);
  EXPECT_NE(text.find("Page 50 of the long document"), std::string::npos);
  EXPECT_EQ(text.find("Page 3000 "), std::string::npos);
}

// The internal option "pages": the text of those pages alone, and the page
// count in the answer, which a caller joining ranges takes out. A range that
// is not one reads the whole document, and the answer says nothing of pages.
TEST_F(PdfPluginTest, APageRangeGivesTheTextOfItsPagesAlone) {
  const std::string path = dir_.WriteFile("long.pdf", MakeLongPdf(60));
  struct Case {
    const char* pages;
    const char* first;        // the text begins so
    const char* lastIn;       // and holds this
    const char* firstOut;     // but not this
    bool ranged;
  };
  const Case cases[] = {
      {"[50, 52]", "Page 50 of", "Page 52 of", "Page 53 of", true},
      {"[1, 1]", "Page 1 of", "Page 1 of", "Page 2 of", true},
      {"[59, 500]", "Page 59 of", "Page 60 of", "Page 58 of", true},
      {"[61, 70]", "", "", "Page", true},
      {"[0, 3]", "Page 1 of", "Page 60 of", "none", false},
      {"[3, 2]", "Page 1 of", "Page 60 of", "none", false},
      {"[1]", "Page 1 of", "Page 60 of", "none", false},
      {"\"1-3\"", "Page 1 of", "Page 60 of", "none", false},
  };
  PluginParser parser;  // the answer of a range is not all catalogue fields
  for (const Case& each : cases) {
    SCOPED_TRACE(each.pages);
    Json::Value cfg;
    ASSERT_TRUE(CE::fromString(cfg, std::string(R"({"pages": )") + each.pages + "}"));
    Json::Value out = parser.Parse(path, cfg).out;
    int total = 0;
    EXPECT_EQ(zoltce_plugin::TakePagesTotal(out, &total), each.ranged);
    EXPECT_EQ(total, each.ranged ? 60 : 0);
    EXPECT_EQ(out[CE::MD_NUMBER_OF_PAGES], 60);
    const std::string text = out.get(CE::MD_TEXT_CONTENT, "").asString();
    EXPECT_EQ(text.find(each.first), 0u);
    EXPECT_NE(text.find(each.lastIn), std::string::npos);
    EXPECT_EQ(text.find(each.firstOut), std::string::npos);
    EXPECT_TRUE(FollowsCatalogue(out));
  }
}

// A range of the file just read by ranges reuses its loaded document, but
// never that of a file since changed or replaced.
TEST_F(PdfPluginTest, ARangeAfterAnotherReadsTheFileAsItIsNow) {
  const std::string path = dir_.WriteFile("book.pdf", MakeLongPdf(30));
  PluginParser parser;
  Json::Value cfg;
  ASSERT_TRUE(CE::fromString(cfg, R"({"pages": [20, 20]})"));
  EXPECT_EQ(parser.Parse(path, cfg).out[CE::MD_TEXT_CONTENT].asString().find("Page 20 of"), 0u);
  std::vector<std::vector<std::string>> pages(30, std::vector<std::string>{"Another book"});
  dir_.WriteFile("book.pdf", MakeTextPdf(pages));
  EXPECT_EQ(parser.Parse(path, cfg).out[CE::MD_TEXT_CONTENT].asString().find("Another book"), 0u);
  const std::string other = dir_.WriteFile("other.pdf", MakeLongPdf(30));
  EXPECT_EQ(parser.Parse(other, cfg).out[CE::MD_TEXT_CONTENT].asString().find("Page 20 of"), 0u);
}

// Cut anywhere, the file is either recovered in part or refused; the
// common fields stay and nothing outside the catalogue appears.
TEST_F(PdfPluginTest, TruncatedFilesFailCleanly) {
  const std::string source = SourcePath("samples/report.pdf");
  for (const std::size_t bytes : {0, 8, 100, 600, 1200, 1700}) {
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, bytes, "cut.pdf"));
    if (bytes < 600) {
      EXPECT_TRUE(outcome.PluginFailed()) << bytes;
    }
    if (outcome.PluginFailed()) {
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT)) << bytes;
    }
  }
}

TEST_F(PdfPluginTest, RandomBytesFailCleanly) {
  for (const std::size_t size : {64, 100000}) {
    const ParseOutcome outcome = Parse(WriteRandomBytes(dir_, size, "random.pdf"));
    EXPECT_TRUE(outcome.PluginFailed()) << size;
    EXPECT_FALSE(outcome.out.isMember(CE::MD_NUMBER_OF_PAGES)) << size;
  }
}

}  // namespace
}  // namespace zoltce_test
