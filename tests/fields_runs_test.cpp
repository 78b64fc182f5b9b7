// Runs of CommonFieldMgr one after another and side by side: each sees the
// file as it is when it runs, whatever an earlier run on the same thread
// or a run on another thread saw. Real files, attributes and sidecars.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "fields_test_util.h"
#include "process_state.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/field.h"

namespace {

using ZOLT::CONTENT_EXTRACT::CommonFieldMgr;
using namespace ZOLT::CONTENT_EXTRACT;  // the MD_ keys
using zoltce_test::FieldFixture;
using zoltce_test::kTagsName;
using zoltce_test::SetXattr;
using zoltce_test::StoreAfpAttribute;
using zoltce_test::StoreSidecar;
using zoltce_test::TempDir;

const char kThreeTags[] = "Important ProjectAlpha Work";

// What a run reports of the fields a change can touch.
struct Seen {
  Json::Int64 size;
  std::string privilege;
  int label;
  std::string tags;
};

Seen RunOnce(CommonFieldMgr& mgr, const std::string& path) {
  Json::Value out(Json::objectValue);
  EXPECT_TRUE(mgr.Process(out, path)) << path;
  return {out[MD_FS_SIZE].asInt64(), out[MD_PRIVILEGE].asString(), out[MD__FINDER_LABEL].asInt(),
          out[MD__USER_TAGS].asString()};
}

void ExpectSeen(const Seen& seen, const Seen& expected) {
  EXPECT_EQ(seen.size, expected.size);
  EXPECT_EQ(seen.privilege, expected.privilege);
  EXPECT_EQ(seen.label, expected.label);
  EXPECT_EQ(seen.tags, expected.tags);
}

// Writes a new file and renames it over `target` (a child of `dir`), as an
// editor or a Mac client saving a file does.
void ReplaceByRename(const TempDir& dir, const std::string& target, const std::string& content) {
  const std::string fresh = dir.WriteFile(target.substr(target.rfind('/') + 1) + ".new", content);
  ASSERT_EQ(rename(fresh.c_str(), target.c_str()), 0);
}

TEST(CommonFieldMgrRuns, EachRunSeesTheFileAsItIsThen) {
  using Step = std::function<void(const TempDir&, const std::string& file)>;
  struct Case {
    const char* what;
    Step before;
    Seen first;
    Step change;
    Seen second;
  };
  const auto nothing = [](const TempDir&, const std::string&) {};
  const std::vector<Case> cases = {
      {"a sidecar appears", nothing, {1, "rw-r--r--", 0, ""},
       [](const TempDir& d, const std::string&) { StoreSidecar(d, "doc.txt", FieldFixture("ad_label_and_tags.ad")); },
       {1, "rw-r--r--", 6, kThreeTags}},
      {"the sidecar goes",
       [](const TempDir& d, const std::string&) { StoreSidecar(d, "doc.txt", FieldFixture("ad_label_and_tags.ad")); },
       {1, "rw-r--r--", 6, kThreeTags},
       [](const TempDir& d, const std::string&) { ASSERT_EQ(unlink(d.Child("._doc.txt").c_str()), 0); },
       {1, "rw-r--r--", 0, ""}},
      {"the sidecar is replaced",
       [](const TempDir& d, const std::string&) { StoreSidecar(d, "doc.txt", FieldFixture("ad_label_and_tags.ad")); },
       {1, "rw-r--r--", 6, kThreeTags},
       [](const TempDir& d, const std::string&) {
         ReplaceByRename(d, d.Child("._doc.txt"), FieldFixture("ad_label_000e.ad"));
       },
       {1, "rw-r--r--", 7, ""}},
      {"attributes appear", nothing, {1, "rw-r--r--", 0, ""},
       [](const TempDir&, const std::string& f) {
         StoreAfpAttribute(f, kTagsName, FieldFixture("tags_three.bplist"));
         SetXattr(f, "user.org.netatalk.Metadata", FieldFixture("afpmeta_000c.bin"));
       },
       {1, "rw-r--r--", 6, kThreeTags}},
      {"the attributes change",
       [](const TempDir&, const std::string& f) {
         StoreAfpAttribute(f, kTagsName, FieldFixture("tags_three.bplist"));
         SetXattr(f, "user.org.netatalk.Metadata", FieldFixture("afpmeta_000c.bin"));
       },
       {1, "rw-r--r--", 6, kThreeTags},
       [](const TempDir&, const std::string& f) {
         StoreAfpAttribute(f, kTagsName, FieldFixture("tags_number_middle.bplist"));
         SetXattr(f, "user.org.netatalk.Metadata", FieldFixture("afpmeta_000e.bin"));
       },
       {1, "rw-r--r--", 7, "Red Blue"}},
      {"the file is replaced",
       [](const TempDir&, const std::string& f) { StoreAfpAttribute(f, kTagsName, FieldFixture("tags_three.bplist")); },
       {1, "rw-r--r--", 0, kThreeTags},
       [](const TempDir& d, const std::string& f) {
         ReplaceByRename(d, f, "longer");
         ASSERT_EQ(chmod(f.c_str(), 0600), 0);
       },
       {6, "rw-------", 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir.WriteFile("doc.txt", "x");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    c.before(dir, file);
    CommonFieldMgr mgr;
    ExpectSeen(RunOnce(mgr, file), c.first);
    c.change(dir, file);
    ExpectSeen(RunOnce(mgr, file), c.second);
  }
}

// Threads that each keep changing their own file between runs, all of them
// also running over one file that stays as it is.
TEST(CommonFieldMgrRuns, ThreadsSideBySideEachSeeTheirOwnFile) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 150;
  TempDir dir;
  const std::string shared = dir.WriteFile("shared.txt", "x");
  StoreSidecar(dir, "shared.txt", FieldFixture("ad_label_and_tags.ad"));
  const int descriptors = zoltce_test::OpenDescriptorCount();

  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "own" + std::to_string(t) + ".txt";
      const std::string own = dir.WriteFile(name, "");
      CommonFieldMgr mgr;
      for (int round = 0; round < kRounds; ++round) {
        // Size and label follow the round: a run that saw an earlier round,
        // or another thread's file, reports another pair.
        const std::string content(static_cast<size_t>(t * kRounds + round), 'x');
        dir.WriteFile(name, content);
        const bool labelled = round % 2 == 1;
        if (labelled) {
          ReplaceByRename(dir, dir.Child("._" + name), FieldFixture("ad_label_000e.ad"));
        } else {
          unlink(dir.Child("._" + name).c_str());
        }
        Json::Value out(Json::objectValue);
        const bool ok = mgr.Process(out, own) && out[MD_FS_SIZE].asInt64() == static_cast<Json::Int64>(content.size()) &&
                        out[MD__FINDER_LABEL].asInt() == (labelled ? 7 : 0);
        Json::Value sharedOut(Json::objectValue);
        const bool sharedOk = mgr.Process(sharedOut, shared) && sharedOut[MD__FINDER_LABEL].asInt() == 6 &&
                              sharedOut[MD__USER_TAGS].asString() == kThreeTags;
        wrong[t] += (ok ? 0 : 1) + (sharedOk ? 0 : 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(zoltce_test::OpenDescriptorCount(), descriptors);
}

}  // namespace
