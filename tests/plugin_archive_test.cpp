// The archive plug-in through a real Parser: hostile archives made here
// (a million members, names of a megabyte, more names than the listing
// holds), and every fixture cut short or replaced by random bytes. The
// fixtures' expected fields, the decompression bomb and the over-long name
// among them, run from their expected files.

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/bounds.h"
#include "plugin_expect.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using ArchivePluginTest = PluginTest;

// An ar archive written member by member: what the hostile cases are made
// of, since its headers cost 60 bytes and its reader walks them in order.
class ArWriter {
 public:
  explicit ArWriter(const std::string& path) : out_(path, std::ios::binary) { out_ << "!<arch>\n"; }

  // A member of no data, named in the 16 bytes of its header.
  void AddEmpty(const std::string& name) { Header(name + "/", 0); }
  // A member whose name comes before its data (BSD's "#1/LENGTH").
  void AddLongName(const std::string& name) {
    Header("#1/" + std::to_string(name.size()), name.size());
    out_ << name;
    if (name.size() % 2 != 0) out_ << '\n';
  }
  void Close() { out_.close(); }

 private:
  void Header(const std::string& field, std::size_t size) {
    char header[61];
    std::snprintf(header, sizeof(header), "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", field.c_str(), 1709285400, 0, 0,
                  0100644, size);
    out_.write(header, 60);
  }

  std::ofstream out_;
};

std::string MemberName(std::size_t i) {
  char name[16];
  std::snprintf(name, sizeof(name), "m%07zu", i);
  return name;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A partial listing keeps no "None": members it did not reach may be
// encrypted; nor a total size.
void ExpectPartialListing(const ParseOutcome& outcome) {
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_FALSE(outcome.out.isMember(CE::MD_SECURITY_METHOD));
  EXPECT_EQ(outcome.out[CE::MD_LOGICAL_SIZE], outcome.out[CE::MD_FS_SIZE]);
}

TEST_F(ArchivePluginTest, AMillionMembersStopAtTheMemberBound) {
  const std::string path = dir_.Child("million.ar");
  ArWriter ar(path);
  for (std::size_t i = 0; i < 1000000; ++i) ar.AddEmpty(MemberName(i));
  ar.Close();
  const ParseOutcome outcome = Parse(path);
  ExpectPartialListing(outcome);
  EXPECT_EQ(outcome.out[CE::MD_FS_NODE_COUNT].asUInt64(), zoltce_archive::kMaxEntries);
  const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
  EXPECT_EQ(text.find(MemberName(0) + "\n" + MemberName(1) + "\n"), 0u);
  EXPECT_EQ(text.find(MemberName(zoltce_archive::kMaxEntries)), std::string::npos);
}

// Names at the longest a path may be, more of them than the listing holds:
// the walk ends at the listing's size, with every name before it whole.
TEST_F(ArchivePluginTest, LongNamesStopAtTheListingBound) {
  const std::size_t fit = zoltce_archive::kMaxListingBytes / zoltce_archive::kMaxNameBytes;
  const std::string path = dir_.Child("long-names.ar");
  ArWriter ar(path);
  const auto longName = [](std::size_t i) {
    std::string name = MemberName(i);
    name.resize(zoltce_archive::kMaxNameBytes, 'n');
    return name;
  };
  for (std::size_t i = 0; i < fit + 100; ++i) ar.AddLongName(longName(i));
  ar.Close();
  const ParseOutcome outcome = Parse(path);
  ExpectPartialListing(outcome);
  EXPECT_EQ(outcome.out[CE::MD_FS_NODE_COUNT].asUInt64(), fit);
  // The text holds what fits in its limit, the count goes on.
  const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
  EXPECT_EQ(text.size(), zoltce_plugin::kDefaultTextLimit);
  EXPECT_EQ(text.find(longName(0) + "\n" + longName(1) + "\n"), 0u);
}

// A megabyte name after an ordinary member: the listing ends before it.
TEST_F(ArchivePluginTest, AMegabyteNameEndsTheListing) {
  const std::string path = dir_.Child("megabyte-name.ar");
  ArWriter ar(path);
  ar.AddEmpty("first.txt");
  ar.AddLongName(std::string(1 << 20, 'x'));
  ar.AddEmpty("last.txt");
  ar.Close();
  const ParseOutcome outcome = Parse(path);
  ExpectPartialListing(outcome);
  EXPECT_EQ(outcome.out[CE::MD_FS_NODE_COUNT], 1);
  EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], "first.txt");
}

// The fixtures of each format, with the members their whole listing has.
struct CutCase {
  const char* fixture;
  const char* name;  // as the engine sees it, by its extension
};

const CutCase kCutCases[] = {
    {"members.zip", "cut.zip"},         {"members.7z", "cut.7z"},       {"members.tar", "cut.tar"},
    {"members.tar.gz", "cut.tar.gz"},   {"members.tar.xz", "cut.tar.xz"}, {"members.tar.zst", "cut.tar.zst"},
    {"members.cpio", "cut.cpio"},       {"members.ar", "cut.ar"},       {"disc.iso", "cut.iso"},
    {"members.cab", "cut.cab"},         {"members.rar", "cut.rar"},     {"nightly.log.gz", "cut.gz"},
    {"report-tools-1.0-1.noarch.rpm", "cut.rpm"},
};

// Cut anywhere, an archive is refused, or listed as far as it goes: never a
// name its whole listing lacks, never more members, never none.
TEST_F(ArchivePluginTest, TruncatedArchivesFailCleanly) {
  for (const CutCase& c : kCutCases) {
    const std::string source = SourcePath(std::string("tests/data/plugins/archive/") + c.fixture);
    const ParseOutcome whole = Parse(source);
    const std::vector<std::string> names = Lines(whole.out[CE::MD_TEXT_CONTENT].asString());
    const std::set<std::string> known(names.begin(), names.end());
    const std::size_t size = whole.out[CE::MD_FS_SIZE].asUInt64();
    for (const std::size_t bytes : {std::size_t(0), std::size_t(7), std::size_t(100), size / 2, size - 1}) {
      SCOPED_TRACE(std::string(c.fixture) + " cut to " + std::to_string(bytes));
      const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, bytes, c.name));
      if (outcome.PluginFailed()) {
        EXPECT_FALSE(outcome.out.isMember(CE::MD_FS_NODE_COUNT));
        EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
        continue;
      }
      EXPECT_GE(outcome.out[CE::MD_FS_NODE_COUNT].asUInt64(), 1u);
      EXPECT_LE(outcome.out[CE::MD_FS_NODE_COUNT].asUInt64(), names.size());
      for (const std::string& name : Lines(outcome.out[CE::MD_TEXT_CONTENT].asString())) {
        EXPECT_EQ(known.count(name), 1u) << name;
      }
    }
  }
}

// Zero blocks read as the end of an empty tar: a cut disc image is no
// archive for that (and compressed zeros are a single file, zeros.bin.gz).
TEST_F(ArchivePluginTest, ZeroBlocksAreNoArchive) {
  const std::string zeros(64 << 10, '\0');
  for (const char* name : {"zeros.iso", "zeros.tar"}) {
    const ParseOutcome outcome = Parse(dir_.WriteFile(name, zeros));
    EXPECT_TRUE(outcome.PluginFailed()) << name;
    EXPECT_FALSE(outcome.out.isMember(CE::MD_FS_NODE_COUNT)) << name;
  }
}

TEST_F(ArchivePluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.zip", "random.jar", "random.7z", "random.tar", "random.gz", "random.tgz",
                                "random.bz2", "random.xz", "random.txz", "random.zst", "random.cpio", "random.iso",
                                "random.cab", "random.rar", "random.deb", "random.rpm", "random.ar"});
}

}  // namespace
}  // namespace zoltce_test
