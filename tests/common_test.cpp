/*
 * Pins the shared constants, the metadata catalogue and the two text helpers to literal
 * expectations, mostly as tables walked by one loop. The catalogue tests look at the single map
 * behind GetMetaMap from several sides: against a data file, by the spread of its records, through
 * named keys, by exact lookup and in iteration order. The last two tests belong together, since
 * the log applies to its string arguments the same escaping that PrintableText is tested for. No
 * test depends on another having run first.
 */
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "common/printable.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// The ZOLT_LOG call below doesn't pass this name, yet its message is expected to begin with it.
constexpr char kLogUnit[] = "common_test";

TEST(Constants, ValuesAsDeclared) {
  // Holds pointers, so the loop compares the constants themselves, each with a full literal. A
  // changed constant has to be changed here as well.
  const std::vector<std::pair<const std::string*, std::string>> cases = {
      {&CE::CE_RUN_DIR, "/var/run/"},
      {&CE::CE_PID_FILE_NAME, "zoltcontentextractd.pid"},
      {&CE::CE_SOCK_FILE_NAME, "zoltcontentextractd.sock"},
      {&CE::CE_PID_FILE, "/var/run/zoltcontentextractd.pid"},
      {&CE::CE_SOCK_FILE, "/var/run/zoltcontentextractd.sock"},
      {&CE::CE_HOME_DIR, "/usr/zolt/zoltce/"},
      {&CE::CE_CONF_DIR, "/usr/zolt/zoltce/conf/"},
      {&CE::CE_SCRIPTS_DIR, "/usr/zolt/zoltce/scripts/"},
      {&CE::CE_DEFAULTS_CONF, "/usr/zolt/zoltce/conf/defaults"},
      {&CE::CE_PLUGIN_DIR, "/usr/lib/zoltce/"},
      {&CE::CE_ETC_DIR, "/usr/zolt/etc/zoltce/"},
      {&CE::CE_EXTENSION_CONF_DIR, "/usr/zolt/etc/zoltce/extension/"},
      {&CE::CONF_KEY_TYPE, "type"},
      {&CE::CONF_KEY_TOOL, "tool"},
      {&CE::CONF_KEY_LIB, "lib"},
      {&CE::CONF_KEY_EXT, "ext"},
      {&CE::CONF_KEY_PRELOAD, "preload"},
      {&CE::PLUGIN_ENTRY_SYMBOL, "GetMeta"},
      {&CE::OPT_KEY_EXT, "ext"},
      {&CE::REQ_KEY_ACTION, "action"},
      {&CE::REQ_KEY_CFG, "cfg"},
      {&CE::REQ_KEY_PATH, "path"},
      {&CE::OPT_KEY_TYPE, "type"},
      {&CE::OPT_KEY_TYPE_NEED, "type_need"},
      {&CE::ACTION_PARSE, "parse"},
      {&CE::RESP_KEY_SUCCESS, "success"},
      {&CE::RESP_KEY_DATA, "data"},
      {&CE::TOOL_7Z, "/usr/bin/7z"},
      {&CE::TOOL_PYTHON, "/usr/bin/python"},
      {&CE::TOOL_PHP, "/usr/bin/php"},
      {&CE::TOOL_PDFTOTEXT, "/usr/bin/pdftotext"},
      {&CE::PHPOFFICE_DIR, "/usr/lib/php/phpoffice/"},
      {&CE::STR_YES, "y"},
      {&CE::STR_NO, "n"},
  };
  for (const auto& [constant, value] : cases) EXPECT_EQ(*constant, value);
}

TEST(Constants, JoinsAreTheirParts) {
  EXPECT_EQ(CE::CE_PID_FILE, CE::CE_RUN_DIR + CE::CE_PID_FILE_NAME);
  EXPECT_EQ(CE::CE_SOCK_FILE, CE::CE_RUN_DIR + CE::CE_SOCK_FILE_NAME);
  EXPECT_EQ(CE::CE_CONF_DIR, CE::CE_HOME_DIR + "conf/");
  EXPECT_EQ(CE::CE_SCRIPTS_DIR, CE::CE_HOME_DIR + "scripts/");
  EXPECT_EQ(CE::CE_DEFAULTS_CONF, CE::CE_CONF_DIR + "defaults");
  EXPECT_EQ(CE::CE_EXTENSION_CONF_DIR, CE::CE_ETC_DIR + "extension/");
  // This one names a file, so it must not end in a slash as the directories below do.
  EXPECT_NE(CE::CE_DEFAULTS_CONF.back(), '/');
  for (const std::string* dir : {&CE::CE_RUN_DIR, &CE::CE_HOME_DIR, &CE::CE_CONF_DIR, &CE::CE_SCRIPTS_DIR,
                                 &CE::CE_PLUGIN_DIR, &CE::CE_ETC_DIR, &CE::CE_EXTENSION_CONF_DIR}) {
    // Callers append a name directly to a directory, which works only with the slash in place. The
    // search for "//" catches a join in which both parts brought one.
    EXPECT_EQ(dir->back(), '/') << *dir;
    EXPECT_EQ(dir->find("//"), std::string::npos) << *dir;
  }
}

struct CatalogueRow {
  std::string key;
  std::int32_t valueType, flag1, flag2, flag3;
  std::string run;
};

// Blank lines and lines starting with # are skipped. The fields are split at any whitespace, so
// neither a key nor a run may contain a space. A file that can't be opened gives no rows, which
// the size check in the test below turns into a failure.
std::vector<CatalogueRow> ReadCatalogue() {
  std::ifstream in(zoltce_test::DataDir() + "/catalogue.tsv");
  std::vector<CatalogueRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    CatalogueRow row;
    fields >> row.key >> row.valueType >> row.flag1 >> row.flag2 >> row.flag3 >> row.run;
    rows.push_back(row);
  }
  return rows;
}

TEST(Catalogue, MatchesTheTranscription) {
  const std::vector<CatalogueRow> rows = ReadCatalogue();
  ASSERT_EQ(rows.size(), 129u);
  const CE::MetaMap& map = *CE::GetMetaMap();
  EXPECT_EQ(map.size(), 129u);
  std::map<std::string, int> runs;
  for (const CatalogueRow& row : rows) {
    ++runs[row.run];
    const auto it = map.find(row.key);
    // Has to be the fatal kind of check: the next line dereferences the iterator, which isn't
    // allowed at the end of the map.
    ASSERT_NE(it, map.end()) << row.key;
    const CE::_tag_meta_map_* r = it->second;
    EXPECT_EQ(std::make_tuple(r->value_type, r->flag1, r->flag2, r->flag3),
              std::make_tuple(row.valueType, row.flag1, row.flag2, row.flag3))
        << row.key;
  }
  // Rows per group in the data file; the six add up to the 129 rows.
  const std::map<std::string, int> expectedRuns = {{"document", 51}, {"image", 28}, {"media", 7},
                                                   {"audio", 19},    {"file-system", 10}, {"system", 14}};
  EXPECT_EQ(runs, expectedRuns);
}

// Counts how often each combination of value type and three flags occurs; the nine expected counts
// add up to 129. A record moved from one kind to another therefore shows in two places.
TEST(Catalogue, RecordCountsAndSeparateRecords) {
  std::map<std::tuple<int, int, int, int>, int> counts;
  std::map<const CE::_tag_meta_map_*, int> owners;
  for (const auto& [key, r] : *CE::GetMetaMap()) {
    ++counts[{r->value_type, r->flag1, r->flag2, r->flag3}];
    // Keyed by the record's address and not its content. Only nine different contents exist, so
    // comparing values couldn't tell a shared record from two equal ones.
    ++owners[r];
  }
  const std::map<std::tuple<int, int, int, int>, int> expected = {
      {{0, 1, 0, 0}, 69}, {{0, 1, 0, 1}, 5}, {{0, 1, 1, 0}, 1}, {{1, 0, 0, 0}, 42}, {{2, 0, 0, 0}, 1},
      {{3, 0, 0, 0}, 7},  {{3, 0, 0, 1}, 1}, {{4, 0, 0, 0}, 2}, {{4, 0, 0, 1}, 1}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(owners.size(), 129u) << "every key has a record of its own";
}

TEST(Catalogue, NamedKeysAndTheirRecords) {
  const CE::MetaMap& map = *CE::GetMetaMap();
  const std::vector<std::pair<const std::string*, std::tuple<int, int, int, int>>> cases = {
      {&CE::MD_IS_DIR, {3, 0, 0, 1}},         {&CE::MD_SEARCH_FILE_NAME, {0, 1, 1, 0}},
      {&CE::MD_WILDCARD, {4, 0, 0, 1}},       {&CE::MD_DURATION_SECOND, {2, 0, 0, 0}},
      {&CE::MD_FS_SIZE, {1, 0, 0, 0}},        {&CE::MD_TITLE, {0, 1, 0, 0}},
      {&CE::MD__USER_TAGS, {4, 0, 0, 0}},     {&CE::MD__FINDER_LABEL, {1, 0, 0, 0}},
      {&CE::MD_OWNER_GROUP_ID, {0, 1, 0, 1}}, {&CE::MD_STATE_OR_PROVINCE, {0, 1, 0, 0}},
  };
  for (const auto& [key, record] : cases) {
    // at throws for a missing key, which fails the test instead of reading a record that isn't
    // there.
    const CE::_tag_meta_map_* r = map.at(*key);
    EXPECT_EQ(std::make_tuple(r->value_type, r->flag1, r->flag2, r->flag3), record) << *key;
  }
  // Spellings that can't be derived from the constants' names are pinned as they stand, such as
  // the capitals in "FSSize" and the key without "MD" for the state or province.
  EXPECT_EQ(CE::MD_IS_DIR, "ZOLTMDIsDir");
  EXPECT_EQ(CE::MD_FS_SIZE, "ZOLTMDFSSize");
  EXPECT_EQ(CE::MD_EXIF_VERSION, "ZOLTMDEXIFVersion");
  EXPECT_EQ(CE::MD_F_NUMBER, "ZOLTMDFNumber");
  EXPECT_EQ(CE::MD_OWNER_GROUP_ID, "ZOLTMDOwnerGroupID");
  EXPECT_EQ(CE::MD_CONTACT_KEYWORLDS, "ZOLTMDContactKeyworlds");
  EXPECT_EQ(CE::MD_STATE_OR_PROVINCE, "ZOLTStateOrProvince");
  EXPECT_EQ(CE::MD__USER_TAGS, "_ZOLTMDUserTags");
  EXPECT_EQ(CE::MD__GROUP_ID, "_ZOLTMDGroupId");
}

// Case counts and a trailing space isn't trimmed. The last two lines settle that the state or
// province is found only under its key without "MD".
TEST(Catalogue, LookupsAreExact) {
  const CE::MetaMap& map = *CE::GetMetaMap();
  EXPECT_EQ(map.count("ZOLTMDTitle"), 1u);
  EXPECT_EQ(map.count("zoltmdtitle"), 0u);
  EXPECT_EQ(map.count("ZOLTMDTitle "), 0u);
  EXPECT_EQ(map.count("ZOLTStateOrProvince"), 1u);
  EXPECT_EQ(map.count("ZOLTMDStateOrProvince"), 0u);
}

TEST(Catalogue, IteratesInByteOrderAndIsOneMap) {
  std::vector<std::string> keys;
  for (const auto& entry : *CE::GetMetaMap()) keys.push_back(entry.first);
  ASSERT_EQ(keys.size(), 129u);
  // Byte order puts 'M' before 'S' and 'Z' (0x5A) before '_' (0x5F). So the 125 keys with the
  // usual prefix come first, then "ZOLTStateOrProvince", then the three with an underscore: 125 +
  // 1 + 3 = 129.
  for (std::size_t i = 0; i < 125; ++i) EXPECT_EQ(keys[i].compare(0, 6, "ZOLTMD"), 0) << keys[i];
  EXPECT_EQ(keys[125], "ZOLTStateOrProvince");
  EXPECT_EQ(keys[126], "_ZOLTMDFinderLabel");
  EXPECT_EQ(keys[127], "_ZOLTMDGroupId");
  EXPECT_EQ(keys[128], "_ZOLTMDUserTags");
  // Compares pointers, not contents: repeated calls must return the address of the one META_MAP
  // and not build a new map.
  EXPECT_EQ(CE::GetMetaMap(), CE::GetMetaMap());
  EXPECT_EQ(CE::GetMetaMap(), &CE::META_MAP);
}

// What a terminal would act on, and what is not UTF-8, shows as \xNN;
// text in any script stays.
TEST(PrintableText, EscapesControlsAndBadBytesKeepsText) {
  // Bad input is escaped byte by byte, so a cut, overlong or surrogate sequence gives one \xNN for
  // each of its bytes. The controls U+0080 to U+009F are valid UTF-8 but are escaped as well,
  // while U+00A0 right after them stays. A backslash is doubled, so a text that already contains
  // \x1b can't be confused with an escaped control byte. The explicit length 8 is needed because
  // construction from a plain literal would stop at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/share/report 2024.pdf", "/srv/share/report 2024.pdf"},
      {"/srv/\u00c9vora/\u6771\u4eac/caf\u00e9 \u20ac.txt", "/srv/\u00c9vora/\u6771\u4eac/caf\u00e9 \u20ac.txt"},
      {"\U0001F600 and ~", "\U0001F600 and ~"},
      {"red\x1b[31m", "red\\x1b[31m"},
      {"one\ntwo\rthree\tfour", "one\\x0atwo\\x0dthree\\x09four"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x80 \xc2\x9b" "2J \xc2\x9f", "c1 \\xc2\\x80 \\xc2\\x9b" "2J \\xc2\\x9f"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"latin1 caf\xe9", "latin1 caf\\xe9"},
      {"lone \x80 and \xff", "lone \\x80 and \\xff"},
      {"cut \xe6\x9d", "cut \\xe6\\x9d"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"back\\slash \\x1b", "back\\\\slash \\\\x1b"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(zoltce_internal::PrintableText(text), expected) << text;
  }
}

// The one logging point: syslog gets the format as written and the strings
// filled in made printable; "%m" still tells the caller's errno.
TEST(ZoltLog, FillsInPrintableStringsAndKeepsErrno) {
  // Has to exist before the log call, so that the entry is there to be examined.
  zoltce_test::SyslogCapture capture;
  const std::string path = "/srv/x\nforged \xe9";
  // Set immediately before the call, as "%m" is filled in from errno and any library call in
  // between could change it.
  errno = ENOENT;
  ZOLT_LOG("Cannot open, path=%s, size=%d, %m", path.c_str(), 42);
  ASSERT_EQ(capture.Entries().size(), 1u);
  const zoltce_test::LogEntry& entry = capture.Entries()[0];
  EXPECT_EQ(entry.priority, LOG_ERR);
  // The format gains "%s:%d " in front and keeps its "%m"; the path appears only in the finished
  // message, never in the format.
  EXPECT_EQ(entry.format, "%s:%d Cannot open, path=%s, size=%d, %m");
  const std::string prefix = std::string(kLogUnit) + ":";
  EXPECT_EQ(entry.message.rfind(prefix, 0), 0u) << entry.message;
  // The newline shows as \x0a, so the path can't start a log line of its own, and the lone byte
  // 0xE9 shows as \xe9. The search text stops before the words for "%m", which come from the
  // system.
  EXPECT_NE(entry.message.find(" Cannot open, path=/srv/x\\x0aforged \\xe9, size=42, "), std::string::npos)
      << entry.message;
  // Logging leaves errno as it found it, so a caller may log first and look at errno afterwards.
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
