// The text plug-in through a real Parser: documents in many character sets
// against their expected fields, the text limit, and hostile input.

#include <string>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using TextPluginTest = PluginTest;

// A file cut inside a multi-byte character loses that character only.
TEST_F(TextPluginTest, TruncatedFileKeepsWholeCharacters) {
  const std::string source = SourcePath("samples/chinese-gb18030.txt");
  const std::string kWhole = "年度会议纪要\n\n本次会议讨论了明年的工作计划，大家一致同意加强数据备份和文件检索功能。\n";
  for (const std::size_t bytes : {1, 13, 14, 57}) {
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, bytes, "cut.txt"));
    EXPECT_FALSE(outcome.PluginFailed()) << bytes;
    const std::string text = outcome.out.get(CE::MD_TEXT_CONTENT, "").asString();
    EXPECT_EQ(kWhole.compare(0, text.size(), text), 0) << bytes << ": " << text;
  }
}

// Binary data under a text name is refused, not indexed as garbage.
TEST_F(TextPluginTest, RandomBytesFailCleanly) {
  for (const std::size_t size : {64, 4096, 100000}) {
    const ParseOutcome outcome = Parse(WriteRandomBytes(dir_, size, "random.txt"));
    EXPECT_TRUE(outcome.PluginFailed()) << size;
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT)) << size;
  }
}

TEST_F(TextPluginTest, EmptyFileHasNoTextOrTitle) {
  const ParseOutcome outcome = Parse(dir_.WriteFile("empty.txt", ""));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
}

// A log far beyond the limit yields its head, the default limit long at most,
// cut on a character boundary.
TEST_F(TextPluginTest, LongFileStopsAtTheDefaultLimit) {
  std::string log;
  for (int i = 0; log.size() < 3 * zoltce_plugin::kDefaultTextLimit; ++i) {
    log += "строка " + std::to_string(i) + " журнала\n";
  }
  const ParseOutcome outcome = Parse(dir_.WriteFile("long.log", log));
  const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
  EXPECT_LE(text.size(), zoltce_plugin::kDefaultTextLimit);
  EXPECT_GT(text.size(), zoltce_plugin::kDefaultTextLimit - 4);
  EXPECT_EQ(log.compare(0, text.size(), text), 0);
}

// The limit option comes from any caller: what is not a sane number falls
// back to the default, a huge one to the maximum.
TEST_F(TextPluginTest, BadTextLimitOptionsFallBack) {
  const std::string path = SourcePath("samples/russian-cp1251.txt");
  for (const char* cfg : {R"({"text_limit": -5})", R"({"text_limit": "10"})", R"({"text_limit": 1.5})",
                          R"({"text_limit": 18446744073709551615})", "[1, 2]", "\"text\""}) {
    Json::Value options;
    ASSERT_TRUE(CE::fromString(options, cfg));
    const ParseOutcome outcome = Parse(path, options);
    EXPECT_NE(outcome.out[CE::MD_TEXT_CONTENT].asString().find("октябрь"), std::string::npos) << cfg;
  }
}

}  // namespace
}  // namespace zoltce_test
