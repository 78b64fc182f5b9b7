/*
 * Pins down the library's helpers for names, paths and the last error, mostly with plain inputs
 * and expected results; only the directory test touches the disk. The error test expects no error
 * at its start, so nothing that runs before it in the same process may leave one set.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zoltce/error.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// Wraps a value as the "ext" member, so that values of the wrong type can be tried as easily as
// strings.
Json::Value Ext(const Json::Value& ext) {
  Json::Value cfg(Json::objectValue);
  cfg["ext"] = ext;
  return cfg;
}

TEST(ToLowerCase, LowersAsciiOnly) {
  EXPECT_EQ(CE::ToLowerCase("Report.PDF"), "report.pdf");
  EXPECT_EQ(CE::ToLowerCase(""), "");
  // Bytes of UTF-8 sequences (negative as char) stay untouched.
  EXPECT_EQ(CE::ToLowerCase("\xC3\x84RGER.TXT"), "\xC3\x84rger.txt");
  // Covers all 128 bytes from 0x80 to 0xFF, since lowering them one by one would damage multi-byte
  // characters.
  std::string allBytes;
  for (int b = 128; b < 256; ++b) allBytes += static_cast<char>(b);
  EXPECT_EQ(CE::ToLowerCase(allBytes), allBytes);
}

TEST(GetFileExtension, Cases) {
  const Json::Value null;
  struct Case {
    std::string path;
    Json::Value cfg;
    std::string expected;
  };
  // A string in "ext" wins over the path, even an empty one; a number, a null or a configuration
  // that is no object falls back to the path. There only a dot after the last slash counts, so
  // "photos.2020/README" has no extension.
  const std::vector<Case> cases = {
      {"/volume1/docs/Report.PDF", null, "pdf"},
      {"archive.tar.gz", null, "gz"},
      {"/volume1/README", null, ""},
      {"/volume1/name.", null, ""},
      {"/home/u/.profile", null, "profile"},
      {"/volume1/photos.2020/README", null, ""},
      {"/volume1/dir.d/", null, ""},
      {"", null, ""},
      {"/volume1/a.txt", Ext("DOCX"), "docx"},
      {"/volume1/README", Ext("DOCX"), "docx"},
      {"/volume1/a.txt", Ext(""), ""},
      {"/volume1/a.txt", Ext(3), "txt"},
      {"/volume1/a.txt", Ext(Json::Value()), "txt"},
      {"/volume1/a.txt", Json::Value("ext"), "txt"},
      {"/volume1/a.txt", Json::Value(Json::arrayValue), "txt"},
      {"/volume1/a.txt", Json::Value(Json::objectValue), "txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CE::GetFileExtension(c.path, c.cfg), c.expected) << c.path << " cfg=" << c.cfg.toStyledString();
  }
}

TEST(IsDirPath, FollowsLinks) {
  zoltce_test::TempDir dir;
  const std::string file = dir.WriteFile("file", "x");
  ASSERT_EQ(symlink(dir.path().c_str(), dir.Child("dirlink").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), dir.Child("filelink").c_str()), 0);
  EXPECT_TRUE(CE::IsDirPath(dir.path()));
  EXPECT_TRUE(CE::IsDirPath(dir.Child("dirlink")));
  EXPECT_FALSE(CE::IsDirPath(file));
  EXPECT_FALSE(CE::IsDirPath(dir.Child("filelink")));
  EXPECT_FALSE(CE::IsDirPath(dir.Child("missing")));
}

TEST(ErrorCode, StartsAtZeroAndKeepsTheLastValue) {
  EXPECT_EQ(CE::GetError(), CE::ZOLT_CE_ERROR_NONE);
  CE::SetError(CE::ZOLT_CE_ERROR_FILE);
  // Compared with the plain number, so renumbering the enum fails here.
  EXPECT_EQ(CE::GetError(), 2);
  CE::SetError(CE::ZOLT_CE_ERROR_DAEMON);
  EXPECT_EQ(CE::GetError(), 3);
  // The second read shows that reading does not reset the value.
  EXPECT_EQ(CE::GetError(), 3);
  EXPECT_EQ(sizeof(CE::ZOLT_CE_ERROR_CODE), 4u);
}

}  // namespace
