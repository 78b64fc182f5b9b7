// The root worker's parse, in this process: it reads a file's common fields
// from within the file's directory, and leaves the working directory as it
// found it, so that a relative path that comes next starts from there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "pinned_parse.h"
#include "temp_dir.h"
#include "zoltce/common.h"

namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;

std::string WorkingDirectory() {
  char dir[PATH_MAX];
  return getcwd(dir, sizeof dir) == nullptr ? "" : dir;
}

TEST(PinnedParseTest, RelativePathsStartFromTheWorkingDirectory) {
  zoltce_test::ConfTree conf;
  conf.WriteDefaults(R"({"tool": [{"lib": "echo.so", "ext": ["echo"], "preload": true}],
                         "type": {"document": ["echo"]}})");
  CE::Parser parser(conf.WithTestPlugins());
  const zoltce_test::TempDir files;
  for (const char* dir : {"one", "two"}) ASSERT_EQ(mkdir(files.Child(dir).c_str(), 0755), 0);
  files.WriteFile("one/a.echo", "content\n");
  files.WriteFile("two/b.echo", "content\n");
  const int caller = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(caller, 0);
  ASSERT_EQ(chdir(files.path().c_str()), 0);
  const std::string home = WorkingDirectory();
  zoltce::PinnedParser pinned(parser, files.Child("view"));
  for (const std::string path : {"one/a.echo", "two/b.echo", "one/a.echo"}) {
    SCOPED_TRACE(path);
    Json::Value out;
    std::string error;
    EXPECT_TRUE(pinned.Parse(out, path, Json::Value(Json::objectValue), nullptr, error)) << error;
    EXPECT_EQ(out[CE::MD_PATH], path);
    EXPECT_EQ(out[CE::MD_PARENT], path.substr(0, 3));
    EXPECT_EQ(out[CE::MD_FS_NAME], path.substr(4));
    EXPECT_EQ(WorkingDirectory(), home);
  }
  EXPECT_EQ(fchdir(caller), 0);
  close(caller);
}

}  // namespace
