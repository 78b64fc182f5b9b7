// The archive plug-in on archives Debian ships, against readers that share
// no code with it: Python's zipfile and tarfile, 7z's technical listing and
// binutils' ar. Member names (as sets: readers differ in order), counts and
// sizes must agree. Each case is skipped, with its reason, where the files
// or the reader are missing.

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "run_tool.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

const char kPython[] = "/usr/bin/python3";
const char k7z[] = "/usr/bin/7z";
const char kAr[] = "/usr/bin/ar";

// Files per source, so that the test stays quick whatever is installed.
constexpr std::size_t kFilesPerSource = 4;
// Larger files would only slow the readers down, not test more.
constexpr off_t kMaxFileBytes = 32 << 20;

// What a reader lists: names sorted, without a folder's trailing "/"
// (tarfile drops it, libarchive keeps it); the size when it tells one.
struct Members {
  std::vector<std::string> names;
  std::int64_t size = -1;
};

std::string WithoutTrailingSlash(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

Members Sorted(Members members) {
  for (std::string& name : members.names) name = WithoutTrailingSlash(name);
  std::sort(members.names.begin(), members.names.end());
  return members;
}

bool Executable(const char* program) { return access(program, X_OK) == 0; }

// Regular files (not links) matching `pattern`, sorted, at most
// kFilesPerSource of them.
std::vector<std::string> FilesMatching(const std::string& pattern) {
  std::vector<std::string> files;
  glob_t found;
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc && files.size() < kFilesPerSource; ++i) {
      struct stat st;
      if (lstat(found.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes) {
        files.push_back(found.gl_pathv[i]);
      }
    }
  }
  globfree(&found);
  return files;
}

// Python's reader of the module named, as JSON: {"names": [...], "size": N}.
const char kPythonLister[] = R"(
import json, sys, tarfile, zipfile
kind, path = sys.argv[1], sys.argv[2]
if kind == "zip":
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names, size = [i.filename for i in infos], sum(i.file_size for i in infos if not i.is_dir())
else:
    with tarfile.open(path) as t:
        members = t.getmembers()
        names, size = [m.name for m in members], sum(m.size for m in members if m.isreg())
json.dump({"names": names, "size": size}, sys.stdout)
)";

Members PythonMembers(const std::string& kind, const std::string& path) {
  const ToolRun run = RunTool(kPython, {"-c", kPythonLister, kind, path});
  Json::Value listed;
  Members members;
  if (run.status != 0 || !CE::fromString(listed, run.out)) return members;
  for (const Json::Value& name : listed["names"]) members.names.push_back(name.asString());
  members.size = listed["size"].asInt64();
  return Sorted(members);
}

// 7z's technical listing: after its "----------" line, one block of
// "Key = value" lines per member.
Members SevenZipMembers(const std::string& path) {
  const ToolRun run = RunTool(k7z, {"l", "-slt", path});
  Members members;
  std::istringstream lines(run.out);
  bool inMembers = false;
  std::int64_t size = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "----------") inMembers = true;
    if (!inMembers) continue;
    if (line.rfind("Path = ", 0) == 0) members.names.push_back(line.substr(7));
    if (line.rfind("Size = ", 0) == 0 && line.size() > 7) size += std::stoll(line.substr(7));
  }
  if (run.status == 0) members.size = size;
  return Sorted(members);
}

// binutils' verbose table: mode, owner/group, size, date in four words,
// then the name.
Members ArMembers(const std::string& path) {
  const ToolRun run = RunTool(kAr, {"tv", path});
  Members members;
  std::istringstream lines(run.out);
  std::int64_t size = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string mode, owner, month, day, time, year, name;
    std::int64_t bytes = 0;
    words >> mode >> owner >> bytes >> month >> day >> time >> year;
    std::getline(words >> std::ws, name);
    members.names.push_back(name);
    size += bytes;
  }
  if (run.status == 0) members.size = size;
  return Sorted(members);
}

class ArchiveRealFileTest : public PluginTest {
 protected:
  // The plug-in's listing of `path`, the whole of it: the text as large as
  // it may be. `ext` for a file whose own extension is not an archive's.
  Members Listed(const std::string& path, const std::string& ext = std::string()) {
    Json::Value cfg;
    cfg["text_limit"] = Json::UInt64(zoltce_plugin::kMaxTextLimit);
    if (!ext.empty()) cfg["ext"] = ext;
    const ParseOutcome outcome = Parse(path, cfg);
    EXPECT_FALSE(outcome.PluginFailed()) << path;
    Members members;
    std::istringstream lines(outcome.out[CE::MD_TEXT_CONTENT].asString());
    for (std::string line; std::getline(lines, line);) members.names.push_back(line);
    EXPECT_EQ(outcome.out[CE::MD_FS_NODE_COUNT].asUInt64(), members.names.size()) << path;
    if (outcome.out.isMember(CE::MD_LOGICAL_SIZE)) members.size = outcome.out[CE::MD_LOGICAL_SIZE].asInt64();
    return Sorted(members);
  }

  // The plug-in against `reader` on each of `files`; the sizes too when
  // `sizes`.
  template <typename Reader>
  void ExpectAgreement(const std::vector<std::string>& files, Reader reader, bool sizes,
                       const std::string& ext = std::string()) {
    if (files.empty()) GTEST_SKIP() << "no such files on this system";
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const Members theirs = reader(file);
      ASSERT_FALSE(theirs.names.empty()) << "the independent reader listed nothing";
      const Members ours = Listed(file, ext);
      EXPECT_EQ(ours.names, theirs.names);
      if (sizes) {
        EXPECT_EQ(ours.size, theirs.size);
      }
    }
  }
};

TEST_F(ArchiveRealFileTest, JarsAgreeWithZipfile) {
  if (!Executable(kPython)) GTEST_SKIP() << kPython << " is not installed";
  ExpectAgreement(FilesMatching("/usr/share/java/*.jar"), [](const std::string& f) { return PythonMembers("zip", f); },
                  true);
}

// Wheels are zip archives under another extension.
TEST_F(ArchiveRealFileTest, WheelsAgreeWith7z) {
  if (!Executable(k7z)) GTEST_SKIP() << k7z << " is not installed";
  ExpectAgreement(FilesMatching("/usr/share/python-wheels/*.whl"), SevenZipMembers, true, "zip");
}

TEST_F(ArchiveRealFileTest, CompressedDocumentsAgreeWith7z) {
  if (!Executable(k7z)) GTEST_SKIP() << k7z << " is not installed";
  ExpectAgreement(FilesMatching("/usr/share/doc/*/*.gz"), SevenZipMembers, true);
}

// 7z hides a package's "debian-binary"; binutils lists every member.
TEST_F(ArchiveRealFileTest, PackagesAgreeWithAr) {
  if (!Executable(kAr)) GTEST_SKIP() << kAr << " is not installed";
  ExpectAgreement(FilesMatching("/var/cache/apt/archives/*.deb"), ArMembers, true);
}

// The data of a package, a compressed tar, taken out of it with ar.
TEST_F(ArchiveRealFileTest, PackageContentsAgreeWithTarfile) {
  if (!Executable(kPython) || !Executable(kAr)) GTEST_SKIP() << kPython << " or " << kAr << " is not installed";
  std::vector<std::string> payloads;
  for (const std::string& deb : FilesMatching("/var/cache/apt/archives/*.deb")) {
    for (const std::string& member : ArMembers(deb).names) {
      // Python's tarfile of Debian 12 reads no zstd.
      if (member.rfind("data.tar.", 0) != 0 || member == "data.tar.zst") continue;
      const ToolRun run = RunTool(kAr, {"p", deb, member});
      ASSERT_EQ(run.status, 0) << deb;
      payloads.push_back(dir_.WriteFile(std::to_string(payloads.size()) + "-" + member, run.out));
    }
  }
  ExpectAgreement(payloads, [](const std::string& f) { return PythonMembers("tar", f); }, true);
}

// Static libraries are ar archives under another extension.
TEST_F(ArchiveRealFileTest, StaticLibrariesAgreeWithAr) {
  if (!Executable(kAr)) GTEST_SKIP() << kAr << " is not installed";
  ExpectAgreement(FilesMatching("/usr/lib/x86_64-linux-gnu/*.a"), ArMembers, true, "ar");
}

}  // namespace
}  // namespace zoltce_test
