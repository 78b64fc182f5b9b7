// The text plug-in through a real Parser: documents in many character sets
// against their expected fields, the committed part of the decoding test set
// (scripts/make-decoding-set --fixtures), the text limit, and hostile input.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "support/text_sink.h"
#include "text/codepage.h"
#include "text/decode.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using TextPluginTest = PluginTest;

const char kDecodingSet[] = "tests/data/plugins/decoding/";

// A line of the decoding set's manifest.
struct DecodingCase {
  std::string encoding;
  std::string file;      // below kDecodingSet, as are the originals
  std::string original;  // UTF-8
  std::string codepage;  // the system codepage it needs, if any
};

void PrintTo(const DecodingCase& c, std::ostream* os) { *os << c.encoding << " " << c.file; }

std::vector<DecodingCase> LoadDecodingSet() {
  std::vector<DecodingCase> cases;
  std::istringstream manifest(ReadFile(SourcePath(std::string(kDecodingSet) + "manifest.tsv")));
  for (std::string line; std::getline(manifest, line);) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    fields.resize(6);
    cases.push_back({fields[0], fields[1], fields[2], fields[5]});
  }
  return cases;
}

std::vector<DecodingCase> DecodingCases(bool withCodepage) {
  std::vector<DecodingCase> chosen;
  for (const DecodingCase& c : LoadDecodingSet()) {
    if (c.codepage.empty() != withCodepage) chosen.push_back(c);
  }
  return chosen;
}

std::string TestName(const ::testing::TestParamInfo<DecodingCase>& info) {
  std::string name = info.param.file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// For each encoding a short and a long text of the set, and its named
// cases: a mostly-ASCII copyright file with a few accented names in CP1252,
// a Russian manual page full of English terms in CP1251, the same
// Traditional Chinese words in Big5 and in GB18030, short Chinese UTF-16
// without a mark. Each must come back exactly as it was written.
class DecodingSetTest : public PluginTest, public ::testing::WithParamInterface<DecodingCase> {};

TEST_P(DecodingSetTest, TextEqualsTheOriginal) {
  const DecodingCase& c = GetParam();
  const ParseOutcome outcome = Parse(SourcePath(kDecodingSet + c.file));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT].asString(), ReadFile(SourcePath(kDecodingSet + c.original)))
      << c.encoding;
}

INSTANTIATE_TEST_SUITE_P(Text, DecodingSetTest, ::testing::ValuesIn(DecodingCases(false)), TestName);

// Texts that the detectors take for another set, which the configured
// codepage, read from its file as the helpers read it, puts right.
TEST_F(TextPluginTest, CodepageTellsWhatTheDetectorsCannot) {
  const std::vector<DecodingCase> cases = DecodingCases(true);
  ASSERT_FALSE(cases.empty());
  for (const DecodingCase& c : cases) {
    const std::string conf = dir_.WriteFile("zoltinfo.conf", "codepage=" + c.codepage + "\n");
    zoltce_plugin_text::Decoded decoded;
    ASSERT_TRUE(zoltce_plugin_text::DecodeText(ReadFile(SourcePath(kDecodingSet + c.file)),
                                               zoltce_plugin_text::CodepageCharsets(conf), &decoded))
        << c.file;
    EXPECT_EQ(decoded.text, ReadFile(SourcePath(kDecodingSet + c.original))) << c.file << " as " << decoded.charset;
  }
}

// The codepage's file and key may be missing or name no language: no hint.
TEST_F(TextPluginTest, CodepageOfTheHelpersLayout) {
  const struct {
    const char* content;
    std::vector<std::string> charsets;
  } cases[] = {
      {"codepage=rus\n", {"CP1251"}},
      {"codepage=jpn\n", {"CP932", "EUC-JP"}},
      {"codepage=xyz\n", {}},
      {"language=rus\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zoltce_plugin_text::CodepageCharsets(dir_.WriteFile("zoltinfo.conf", c.content)), c.charsets)
        << c.content;
  }
  EXPECT_TRUE(zoltce_plugin_text::CodepageCharsets(dir_.Child("missing.conf")).empty());
}

// Text that is mostly one thing with a little of another: each part must
// come through, none become replacement characters or another script.
TEST_F(TextPluginTest, MixedTextKeepsItsCharacters) {
  const std::string ascii = Repeat("2023-07-01 12:00:00 request served in 3 ms\n", 2000);
  const std::string russian =
      "Отчёт о работе склада\n\nВ третьем квартале склад принял тысячу двести заказов. "
      "Среднее время обработки заказа сократилось до двух часов.\nСледующая проверка назначена на октябрь.\n";
  const std::string utf8Lines = Repeat("Crème brûlée for the naïve café\n", 50);
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      // The first byte above ASCII comes after the first 64 KiB.
      {"a long ASCII log, then CP1251", ascii + ReadFile(SourcePath("samples/russian-cp1251.txt")), ascii + russian},
      {"a long ASCII log, then UTF-8", ascii + russian, ascii + russian},
      // One line in a legacy set within UTF-8.
      {"UTF-8 with one CP1252 byte", utf8Lines + "Caf\xE9\n" + utf8Lines,
       utf8Lines + "Caf\xEF\xBF\xBD\n" + utf8Lines},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = Parse(dir_.WriteFile("mixed.log", c.bytes));
    const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
    EXPECT_EQ(text.size(), c.text.size()) << c.what;
    // Where they differ, not all of it.
    const auto [got, wanted] = std::mismatch(text.begin(), text.end(), c.text.begin(), c.text.end());
    EXPECT_EQ(std::string(got, text.end()).substr(0, 200), std::string(wanted, c.text.end()).substr(0, 200)) << c.what;
  }
}

// Binary data sniffed as text gives no text, never one of replacement
// characters or of the CJK characters that its bytes read as in UTF-16.
TEST_F(TextPluginTest, BinaryDataGivesNoText) {
  std::string utf16Pattern = ReadFile(WriteRandomBytes(dir_, 8192, "random.bin"));
  for (std::size_t i = 1; i < utf16Pattern.size(); i += 2) utf16Pattern[i] = '\0';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"NUL bytes", std::string(100000, '\0')},
      {"random bytes with the NUL bytes of UTF-16", utf16Pattern},
      {"a shared library", ReadFile(std::string(ZOLTCE_PLUGIN_BUILD_DIR) + "/text.so")},
      {"a zip file", ReadFile(SourcePath("samples/report.docx"))},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    const ParseOutcome outcome = Parse(dir_.WriteFile("binary.txt", c.bytes));
    EXPECT_TRUE(outcome.PluginFailed()) << c.what;
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT)) << c.what << ": "
                                                           << outcome.out[CE::MD_TEXT_CONTENT].asString().substr(0, 80);
  }
}

// A sparse file of 2 GiB of NULs: only its head is read, and it is no text.
TEST_F(TextPluginTest, HugeSparseFileOfNulsFailsCleanly) {
  const std::string path = dir_.Child("sparse.txt");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);
  close(fd);
  const ParseOutcome outcome = Parse(path);
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
}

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
