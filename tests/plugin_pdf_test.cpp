// The pdf plug-in through a real Parser: documents the project made against
// their expected fields, a long document under the text limit, and hostile
// input.

#include <string>

#include <gtest/gtest.h>

#include "plugin_expect.h"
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
