// The platform's memo of one caller's look at one path: within a scope the
// calls share the first look, after it they ask the file afresh, and other
// paths and other threads never see it. Real files, real attributes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fields_test_util.h"
#include "process_state.h"
#include "temp_dir.h"
#include "zoltplatform.h"

namespace {

using zoltce_test::FieldFixture;
using zoltce_test::kTagsName;
using zoltce_test::StoreAfpAttribute;
using zoltce_test::StoreSidecar;
using zoltce_test::TempDir;

// The permission bits OMRICFileLStat reports, in octal.
std::string Mode(const std::string& path) {
  OMRIC_FILE_STAT rec;
  std::memset(&rec, 0, sizeof rec);
  if (OMRICFileLStat(path.c_str(), 9, &rec) != 0) return "error " + std::to_string(OMRICErrGet());
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", rec.mode & 0777u);
  return octal;
}

// The Finder flags of the stream `name`, as four hex digits; "none" when
// the file has no such stream.
std::string FinderFlags(const std::string& path, const char* name, bool xattrSources) {
  const int fd = ZOLTEAOpen(1, path.c_str(), name, 0, xattrSources);
  if (fd < 0) return errno == ENOENT ? "none" : "error " + std::to_string(errno);
  ZOLTEAS* handle = ZOLTEASOpen(fd, 0);
  close(fd);
  if (handle == nullptr) return "unreadable";
  const unsigned char* fi = handle->header + ZOLTEAS_FINDER_INFO_OFFSET;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x", fi[8], fi[9]);
  ZOLTEASClose(handle);
  return hex;
}

std::string SidecarLabel(const std::string& path) { return FinderFlags(path, "ZoltResource", false); }

// "tags" when the attribute stream holds the user tags, else "none".
std::string AttributeTags(const std::string& path) {
  const int fd = ZOLTEAOpen(1, path.c_str(), "ZoltEAStream", 0, true);
  if (fd < 0) return errno == ENOENT ? "none" : "error " + std::to_string(errno);
  ZOLTEAS* handle = ZOLTEASOpen(fd, 0);
  close(fd);
  const bool found = handle != nullptr && ZOLTEASSearch(handle, kTagsName) >= 0;
  ZOLTEASClose(handle);
  return found ? "tags" : "none";
}

// A sidecar swapped for another by rename, as a Mac client writes one.
void ReplaceSidecar(const TempDir& dir, const std::string& name, const std::string& fixture) {
  const std::string fresh = dir.WriteFile("fresh.ad", FieldFixture(fixture));
  ASSERT_EQ(rename(fresh.c_str(), dir.Child("._" + name).c_str()), 0);
}

TEST(PathMemo, KeepsTheFirstLookUntilTheScopeEnds) {
  using Step = std::function<void(const TempDir&, const std::string& file)>;
  struct Case {
    const char* what;
    Step before;
    Step change;
    std::string (*probe)(const std::string& file);
    std::string was;
    std::string is;
  };
  const std::vector<Case> cases = {
      {"status", [](const TempDir&, const std::string& f) { ASSERT_EQ(chmod(f.c_str(), 0600), 0); },
       [](const TempDir&, const std::string& f) { ASSERT_EQ(chmod(f.c_str(), 0644), 0); }, Mode, "600", "644"},
      {"attribute names", [](const TempDir&, const std::string&) {},
       [](const TempDir&, const std::string& f) { StoreAfpAttribute(f, kTagsName, FieldFixture("tags_three.bplist")); },
       AttributeTags, "none", "tags"},
      {"a sidecar", [](const TempDir& d, const std::string&) { StoreSidecar(d, "f", FieldFixture("ad_label_000c.ad")); },
       [](const TempDir& d, const std::string&) { ReplaceSidecar(d, "f", "ad_label_000e.ad"); }, SidecarLabel, "000c",
       "000e"},
      {"no sidecar", [](const TempDir&, const std::string&) {},
       [](const TempDir& d, const std::string&) { StoreSidecar(d, "f", FieldFixture("ad_label_000e.ad")); },
       SidecarLabel, "none", "000e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir.WriteFile("f", "x");
    c.before(dir, file);
    const int descriptors = zoltce_test::OpenDescriptorCount();
    ZOLT_PATH_MEMO* memo = ZOLTPathMemoBegin(file.c_str());
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(c.probe(file), c.was);
    c.change(dir, file);
    EXPECT_EQ(c.probe(file), c.was) << "the scope's calls share its first look";
    ZOLTPathMemoEnd(memo);
    EXPECT_EQ(c.probe(file), c.is) << "the next look is afresh";
    EXPECT_EQ(zoltce_test::OpenDescriptorCount(), descriptors);
  }
}

TEST(PathMemo, EachOpenOfTheSharedSidecarIsItsOwnDescriptor) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "x");
  StoreSidecar(dir, "f", FieldFixture("ad_label_000c.ad"));
  const int descriptors = zoltce_test::OpenDescriptorCount();
  ZOLT_PATH_MEMO* memo = ZOLTPathMemoBegin(file.c_str());
  const int first = ZOLTEAOpen(1, file.c_str(), "ZoltResource", 0, false);
  const int second = ZOLTEAOpen(1, file.c_str(), "ZoltEAStream", 0, false);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  for (int fd : {first, second}) EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The caller that closes its descriptor takes nothing from the other.
  close(first);
  ZOLTEAS* handle = ZOLTEASOpen(second, 0);
  ASSERT_NE(handle, nullptr) << errno;
  EXPECT_EQ(handle->header[ZOLTEAS_FINDER_INFO_OFFSET + 9], 0x0C);
  ZOLTEASClose(handle);
  close(second);
  ZOLTPathMemoEnd(memo);
  EXPECT_EQ(zoltce_test::OpenDescriptorCount(), descriptors);
}

TEST(PathMemo, ServesOnlyItsPathOnItsThread) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "x");
  const std::string other = dir.WriteFile("g", "x");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  ZOLT_PATH_MEMO* memo = ZOLTPathMemoBegin(file.c_str());
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(Mode(file), "600");
  EXPECT_EQ(Mode(other), "600");

  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  EXPECT_EQ(Mode(other), "644") << "another path";
  std::string seenByAnotherThread;
  std::thread([&] { seenByAnotherThread = Mode(file); }).join();
  EXPECT_EQ(seenByAnotherThread, "644") << "another thread";

  // A scope for a path that already has one goes on with it.
  EXPECT_EQ(ZOLTPathMemoBegin(file.c_str()), nullptr);
  ZOLTPathMemoEnd(nullptr);
  EXPECT_EQ(Mode(file), "600");
  // A scope for another path nested inside: each path keeps its own.
  ZOLT_PATH_MEMO* inner = ZOLTPathMemoBegin(other.c_str());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(Mode(other), "644");
  ASSERT_EQ(chmod(other.c_str(), 0640), 0);
  EXPECT_EQ(Mode(other), "644");
  EXPECT_EQ(Mode(file), "600");
  ZOLTPathMemoEnd(inner);
  EXPECT_EQ(Mode(other), "640");
  EXPECT_EQ(Mode(file), "600");
  ZOLTPathMemoEnd(memo);
  EXPECT_EQ(Mode(file), "644");
  EXPECT_EQ(ZOLTPathMemoBegin(nullptr), nullptr);
}

}  // namespace
