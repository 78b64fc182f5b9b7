// The file-system fields of BasicFieldParser and the run of CommonFieldMgr,
// on real files.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/field.h"

namespace {

using ZOLT::CONTENT_EXTRACT::BasicFieldParser;
using ZOLT::CONTENT_EXTRACT::CommonFieldMgr;
using namespace ZOLT::CONTENT_EXTRACT;  // the MD_ keys
using zoltce_test::SyslogCapture;
using zoltce_test::TempDir;

// What BasicFieldParser adds on its own. CommonFieldMgr adds the Finder label and the user tags,
// hence 22 members there; the size checks rule out further ones.
const std::vector<std::string> kTwentyKeys = {
    MD_PATH, MD_PRIVILEGE, MD_IS_DIR, MD_OWNER_USER_ID, MD_OWNER_GROUP_ID,
    MD__GROUP_ID, MD_FS_SIZE, MD_LOGICAL_SIZE, MD_FS_CONTENT_CHANGE_DATE, MD_ATTRIBUTE_CHANGE_DATE,
    MD_FS_CREATION_DATE, MD_DATE_ADDED, MD_LAST_USED_DATE, MD_FINDER_OPEN_DATE, MD_CONTENT_MODIFICATION_DATE,
    MD_EXTENSION, MD_KIND, MD_FS_NAME, MD_DISPLAY_NAME, MD_PARENT,
};

// Reads the status apart from the parser, to compare its dates with. The birth time must be asked
// for separately and a file system may still not supply it, so callers look at stx_mask. EXPECT is
// used because ASSERT returns without a value and would not compile here.
struct statx Statx(const std::string& path) {
  struct statx stx;
  std::memset(&stx, 0, sizeof stx);
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx), 0);
  return stx;
}

// Back to the starting directory on scope exit.
class ScopedChdir {
 public:
  // The descriptor is taken before chdir runs in the body; afterwards "." would be the new
  // directory.
  explicit ScopedChdir(const std::string& dir) : old_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~ScopedChdir() {
    EXPECT_EQ(fchdir(old_), 0);
    close(old_);
  }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  int old_;
};

TEST(BasicFieldParser, LargeFileOfAnotherOwner) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Child("docs").c_str(), 0755), 0);
  const std::string path = dir.WriteFile("docs/Report.PDF", "");
  // 5368709120 bytes, more than 32 bits can hold; the shift is done in 64 bits because 5 << 30
  // overflows an int.
  const int64_t size = int64_t{5} << 30;
  ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse
  // Sets the mode outright, so the expected string does not depend on the umask.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const bool root = geteuid() == 0;
  // Giving a file to another owner normally takes root; without it the ids of the process are
  // expected. Both ids are decimal strings, not numbers.
  if (root) {
    ASSERT_EQ(lchown(path.c_str(), 1026, 100), 0);
  }

  Json::Value out(Json::objectValue);
  ASSERT_TRUE(BasicFieldParser().Parse(out, path));
  EXPECT_EQ(out.size(), 20u);
  for (const std::string& key : kTwentyKeys) EXPECT_TRUE(out.isMember(key)) << key;
  EXPECT_EQ(out[MD_PATH].asString(), path);
  EXPECT_EQ(out[MD_PRIVILEGE].asString(), "rw-r--r--");
  // The type is checked first because asBool also converts numbers.
  EXPECT_TRUE(out[MD_IS_DIR].isBool());
  EXPECT_FALSE(out[MD_IS_DIR].asBool());
  EXPECT_EQ(out[MD_OWNER_USER_ID].asString(), root ? "1026" : std::to_string(geteuid()));
  EXPECT_EQ(out[MD_OWNER_GROUP_ID].asString(), root ? "100" : std::to_string(getegid()));
  EXPECT_EQ(out[MD__GROUP_ID], out[MD_OWNER_GROUP_ID]);
  EXPECT_TRUE(out[MD_FS_SIZE].isInt64());
  EXPECT_EQ(out[MD_FS_SIZE].asInt64(), size);
  EXPECT_EQ(out[MD_LOGICAL_SIZE], out[MD_FS_SIZE]);
  // The extension is in lower case while the name keeps its own.
  EXPECT_EQ(out[MD_EXTENSION].asString(), "pdf");
  EXPECT_EQ(out[MD_KIND].asString(), "pdf");
  EXPECT_EQ(out[MD_FS_NAME].asString(), "Report.PDF");
  EXPECT_EQ(out[MD_DISPLAY_NAME].asString(), "Report.PDF");
  EXPECT_EQ(out[MD_PARENT].asString(), dir.Child("docs"));
}

TEST(BasicFieldParser, NamesParentsAndExtensionsOfPaths) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Child("photos.2020").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.Child("dir").c_str(), 0755), 0);
  dir.WriteFile("a.txt", "");
  dir.WriteFile("README", "");
  // Makes the relative paths below resolve. Declared after dir, so the old directory is restored
  // before dir is destroyed.
  ScopedChdir here(dir.path());

  struct Case {
    std::string path;
    bool isDir;
    std::string name;
    std::string parent;
    std::string extension;
  };
  // The last "/" splits the path: for /d/dir/ the name is empty and the parent is /d/dir, for /tmp
  // the parent is empty. The extension does not depend on the file type, so a directory called
  // photos.2020 has one too.
  const std::vector<Case> cases = {
      {dir.Child("photos.2020"), true, "photos.2020", dir.path(), "2020"},
      {dir.Child("dir/"), true, "", dir.Child("dir"), ""},
      {dir.Child("a.txt"), false, "a.txt", dir.path(), "txt"},
      {"/tmp", true, "tmp", "", ""},    // the only "/" first: no parent
      {"a.txt", false, "a.txt", "a.txt", "txt"},  // no "/": the path is both
      {"README", false, "README", "README", ""},
  };
  for (const Case& c : cases) {
    Json::Value out(Json::objectValue);
    ASSERT_TRUE(BasicFieldParser().Parse(out, c.path)) << c.path;
    EXPECT_EQ(out[MD_PATH].asString(), c.path);
    EXPECT_EQ(out[MD_IS_DIR].asBool(), c.isDir) << c.path;
    EXPECT_EQ(out[MD_FS_NAME].asString(), c.name) << c.path;
    EXPECT_EQ(out[MD_DISPLAY_NAME].asString(), c.name) << c.path;
    EXPECT_EQ(out[MD_PARENT].asString(), c.parent) << c.path;
    EXPECT_EQ(out[MD_EXTENSION].asString(), c.extension) << c.path;
    EXPECT_EQ(out[MD_KIND].asString(), c.extension) << c.path;
  }
}

TEST(BasicFieldParser, PermissionStrings) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "");
  // Each of the last three octal digits gives three letters: 0421 is 4 for r--, 2 for -w- and 1
  // for --x, together r---w---x. 04755 reads like 0755, and 03777 like 0777.
  const std::vector<std::pair<mode_t, std::string>> cases = {
      {0755, "rwxr-xr-x"}, {0640, "rw-r-----"}, {0000, "---------"}, {0777, "rwxrwxrwx"},
      {0421, "r---w---x"}, {04755, "rwxr-xr-x"}, {03777, "rwxrwxrwx"},  // special bits not shown
  };
  for (const auto& c : cases) {
    // Reading the status needs no permission on the file itself, so mode 0000 parses too.
    ASSERT_EQ(chmod(path.c_str(), c.first), 0);
    Json::Value out(Json::objectValue);
    ASSERT_TRUE(BasicFieldParser().Parse(out, path));
    EXPECT_EQ(out[MD_PRIVILEGE].asString(), c.second) << std::oct << c.first;
  }
}

TEST(BasicFieldParser, DatesComeFromTheStatus) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "x");
  // An old write and a far access time; setting them changes the status
  // now, so the change dates differ from the modification date.
  const int64_t mtime = 1000000000;
  // 8589934595; cut to 32 bits it would become 3, so a narrowed date cannot pass.
  const int64_t atime = (int64_t{1} << 33) + 3;  // past 2038
  // utimensat takes the access time first, then the modification time.
  struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // Read after the times are set, since that moves the status change time; nothing here changes
  // the file between this call and Parse.
  const struct statx stx = Statx(path);

  Json::Value out(Json::objectValue);
  ASSERT_TRUE(BasicFieldParser().Parse(out, path));
  EXPECT_EQ(out[MD_CONTENT_MODIFICATION_DATE].asInt64(), mtime);
  EXPECT_EQ(out[MD_LAST_USED_DATE].asInt64(), atime);
  EXPECT_EQ(out[MD_FINDER_OPEN_DATE], out[MD_LAST_USED_DATE]);
  EXPECT_EQ(out[MD_FS_CONTENT_CHANGE_DATE].asInt64(), stx.stx_ctime.tv_sec);
  EXPECT_EQ(out[MD_ATTRIBUTE_CHANGE_DATE], out[MD_FS_CONTENT_CHANGE_DATE]);
  EXPECT_NE(out[MD_FS_CONTENT_CHANGE_DATE], out[MD_CONTENT_MODIFICATION_DATE]);
  // Without a birth time from the file system the parser is expected to give 0 and not to omit the
  // field.
  const int64_t created = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : 0;
  EXPECT_EQ(out[MD_FS_CREATION_DATE].asInt64(), created);
  EXPECT_EQ(out[MD_DATE_ADDED], out[MD_FS_CREATION_DATE]);
}

TEST(BasicFieldParser, OnlyRegularFilesAndDirectories) {
  TempDir dir;
  const std::string target = dir.WriteFile("target.txt", "x");
  // The target is a regular file, so a parser that followed links would accept this path.
  const std::string link = dir.Child("link.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir.Child("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir.Child("sock");
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // addr is zeroed, and copying at most one byte less than the array holds keeps the terminating
  // null.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  // The socket file stays in the directory after close, so the path can still be parsed.
  close(sock);

  for (const std::string& path : {link, fifo, socketPath, std::string("/dev/null")}) {
    SyslogCapture log;
    Json::Value out(Json::objectValue);
    // A member of the caller's own shows that a refused path neither clears out nor adds to it.
    out["kept"] = 1;
    EXPECT_FALSE(BasicFieldParser().Parse(out, path)) << path;
    EXPECT_EQ(out.size(), 1u) << path;
    ASSERT_EQ(log.Formats(), std::vector<std::string>{"Invalid path: %s"}) << path;
    EXPECT_NE(log.Entries()[0].message.find(path), std::string::npos);
  }

  SyslogCapture log;
  Json::Value out(Json::objectValue);
  EXPECT_FALSE(BasicFieldParser().Parse(out, dir.Child("missing")));
  EXPECT_EQ(out.size(), 0u);
  ASSERT_EQ(log.Formats(), std::vector<std::string>{"OMRICFileLStat failed, path=%s, error=%d"});
  EXPECT_NE(log.Entries()[0].message.find("error=" + std::to_string(ENOENT)), std::string::npos);
  EXPECT_EQ(log.Entries()[0].priority, LOG_ERR);
}

TEST(CommonFieldMgr, PlainFileGetsTwentyTwoMembers) {
  TempDir dir;
  const std::string path = dir.WriteFile("plain.txt", "text");
  SyslogCapture log;
  CommonFieldMgr mgr;
  Json::Value out(Json::objectValue);
  out["ZOLTMDTitle"] = "left alone";
  ASSERT_TRUE(mgr.Process(out, path));
  // 20 basic members, the label, the tags and the title set above.
  EXPECT_EQ(out.size(), 23u);
  for (const std::string& key : kTwentyKeys) EXPECT_TRUE(out.isMember(key)) << key;
  EXPECT_TRUE(out[MD__FINDER_LABEL].isInt());
  EXPECT_EQ(out[MD__FINDER_LABEL].asInt(), 0);
  // A file without tags gets an empty string; comparing with a Json::Value also rules out null.
  EXPECT_EQ(out[MD__USER_TAGS], Json::Value(""));
  EXPECT_EQ(out["ZOLTMDTitle"].asString(), "left alone");
  EXPECT_TRUE(log.Entries().empty());

  // The manager keeps nothing between runs.
  Json::Value again(Json::objectValue);
  ASSERT_TRUE(mgr.Process(again, dir.path()));
  EXPECT_EQ(again.size(), 22u);
  EXPECT_TRUE(again[MD_IS_DIR].asBool());
}

TEST(CommonFieldMgr, FailuresStopTheRun) {
  TempDir dir;
  const std::string target = dir.WriteFile("t.txt", "x");
  const std::string link = dir.Child("l.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  {
    SyslogCapture log;
    Json::Value out(Json::objectValue);
    EXPECT_FALSE(CommonFieldMgr().Process(out, link));
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(log.Formats(), std::vector<std::string>{"Invalid path: %s"});
  }
  {
    // A regular file on a file system that holds no user files.
    SyslogCapture log;
    Json::Value out(Json::objectValue);
    // The basic fields succeed, because /proc/version is a regular file, and a later step fails on
    // the type of its file system. The 20 members already added stay in out, so a false result
    // does not mean that out is empty.
    EXPECT_FALSE(CommonFieldMgr().Process(out, "/proc/version"));
    EXPECT_EQ(out.size(), 20u);
    EXPECT_FALSE(out.isMember(MD__FINDER_LABEL));
    EXPECT_FALSE(out.isMember(MD__USER_TAGS));
    EXPECT_EQ(log.Formats(), std::vector<std::string>{"Error: unknown fstype"});
  }
}

}  // namespace
