/*
 * Drives Plugin objects directly, without a Parser, and follows them from opening to closing. With
 * init true the library is opened in the constructor, otherwise at the first Process call; while
 * the plug-in is not good, each Process call tries again, and destruction closes the library. The
 * tests read this from the public good, handle and entry members, from the log and from the
 * loader's list of mapped objects. That list belongs to the whole process, so a plug-in left alive
 * by one test would upset the checks of another.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_test::IsLoaded;
using zoltce_test::ParserMessages;
using zoltce_test::SyslogCapture;
using zoltce_test::TestPluginDir;

namespace {

std::unique_ptr<CE::Plugin> MakePlugin(const std::string& name, bool init) {
  return std::make_unique<CE::Plugin>(name, init, TestPluginDir());
}

TEST(Plugin, PreloadOpensAtOnceAndDestructionCloses) {
  // A precondition: the loader keeps a library mapped until its last reference is closed, so
  // another holder would spoil the final check.
  ASSERT_FALSE(IsLoaded("echo.so"));
  auto plugin = MakePlugin("echo.so", true);
  EXPECT_TRUE(plugin->good);
  EXPECT_NE(plugin->handle, nullptr);
  EXPECT_NE(plugin->entry, nullptr);
  EXPECT_TRUE(IsLoaded("echo.so"));
  plugin.reset();
  EXPECT_FALSE(IsLoaded("echo.so"));
}

TEST(Plugin, LazyOpensAtFirstFileAndStaysReady) {
  SyslogCapture cap;
  auto plugin = MakePlugin("echo.so", false);
  EXPECT_FALSE(plugin->good);
  EXPECT_EQ(plugin->handle, nullptr);
  EXPECT_FALSE(IsLoaded("echo.so")) << "nothing opens before the first file";

  Json::Value out(Json::objectValue);
  EXPECT_TRUE(plugin->Process(out, "/some/file.txt", Json::Value()));
  EXPECT_TRUE(plugin->good);
  EXPECT_TRUE(IsLoaded("echo.so"));
  void* const handle = plugin->handle;
  EXPECT_TRUE(plugin->Process(out, "/some/file.txt", Json::Value()));
  EXPECT_EQ(plugin->handle, handle) << "a ready plug-in is not opened again";
  EXPECT_TRUE(ParserMessages(cap).empty());
}

TEST(Plugin, EntryResultAndFieldsPassThrough) {
  SyslogCapture cap;
  auto echo = MakePlugin("echo.so", true);
  const Json::Value cfg = zoltce_test::JsonOf(R"({"mine": [1, 2]})");
  Json::Value out(Json::objectValue);
  out[CE::MD_PATH] = "/p/a.txt";
  EXPECT_TRUE(echo->Process(out, "/p/a.txt", cfg));
  EXPECT_EQ(out[CE::MD_COMMENT], cfg);
  EXPECT_EQ(out[CE::MD_DESCRIPTION], "/p/a.txt");
  EXPECT_EQ(out[CE::MD_HEADLINE], true) << "the plug-in works on the caller's object";

  auto fail = MakePlugin("fail.so", false);
  Json::Value partial(Json::objectValue);
  // Process also returns false for a plug-in that cannot be opened; good, checked below, tells the
  // two cases apart.
  EXPECT_FALSE(fail->Process(partial, "/p/a.bad", cfg));
  EXPECT_EQ(partial[CE::MD_TITLE], "partial") << "what a failing plug-in added stays";
  EXPECT_TRUE(fail->good) << "a plug-in's own failure does not unload it";
  EXPECT_TRUE(ParserMessages(cap).empty()) << "a false result is not logged here";
}

TEST(Plugin, ExceptionPassesThroughAndPluginStaysReady) {
  auto plugin = MakePlugin("throw.so", false);
  Json::Value out(Json::objectValue);
  EXPECT_THROW(plugin->Process(out, "/p/x", Json::Value()), std::runtime_error);
  EXPECT_EQ(out[CE::MD_TITLE], "before the throw");
  // Opening was complete before the entry threw, and the exception does not undo it.
  EXPECT_TRUE(plugin->good);
  plugin.reset();
  EXPECT_FALSE(IsLoaded("throw.so"));
}

// A plug-in that never becomes ready is tried again, and logged, at every file.
struct RetryCase {
  const char* lib;
  const char* openMessagePrefix;  // what Init logs each time
  bool staysOpen;                 // the library is open without its entry point
};

class PluginRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(PluginRetry, RetriesAndLogsAtEveryFile) {
  const RetryCase& c = GetParam();
  SyslogCapture cap;
  auto plugin = MakePlugin(c.lib, true);
  const int kFiles = 3;
  for (int i = 0; i < kFiles; ++i) {
    Json::Value out(Json::objectValue);
    EXPECT_FALSE(plugin->Process(out, "/p/file", Json::Value()));
    EXPECT_EQ(out, Json::Value(Json::objectValue));
    EXPECT_FALSE(plugin->good);
    // A handle alone does not mean ready: noentry.so and nullentry.so keep theirs while good stays
    // false.
    EXPECT_EQ(plugin->handle != nullptr, c.staysOpen);
    EXPECT_EQ(plugin->entry, nullptr);
  }
  const auto messages = ParserMessages(cap);
  ASSERT_EQ(messages.size(), 1u + 2u * kFiles) << "once at preload, then twice per file";
  const std::string notGood = std::string("plugin[") + c.lib + "] is not good";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // With three files there are seven messages: 0, 1, 3 and 5 are about opening, while 2, 4 and 6
    // say not good.
    const bool isOpenMessage = i % 2 == 1 || i == 0;  // preload, then (open, not good) per file
    if (isOpenMessage) {
      EXPECT_EQ(messages[i].rfind(c.openMessagePrefix, 0), 0u) << messages[i];
      EXPECT_EQ(messages[i].find("(null)"), std::string::npos) << messages[i];
    } else {
      EXPECT_EQ(messages[i], notGood);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    NotReady, PluginRetry,
    ::testing::Values(RetryCase{"missing.so", "dlopen failed, path=missing.so, error=", false},
                      RetryCase{"noentry.so", "dlsym failed, error=", true},
                      RetryCase{"nullentry.so", "dlsym failed, error=", true}),
    [](const ::testing::TestParamInfo<RetryCase>& info) {
      std::string name = info.param.lib;
      return name.substr(0, name.find('.'));
    });

TEST(Plugin, RetriesOfAnOpenLibraryDoNotPileUpLoaderReferences) {
  // The test program has libraries of its own mapped, so counts are compared with this starting
  // value.
  const int objectsBefore = zoltce_test::LoadedObjectCount();
  auto plugin = MakePlugin("noentry.so", true);
  // dlopen counts its references. If a retry opened the library again without closing the earlier
  // handle, the single close at destruction would leave it mapped. The object count taken before
  // the reset would not show this, since a library opened many times is still one object.
  for (int i = 0; i < 200; ++i) {
    Json::Value out;
    SyslogCapture cap;
    plugin->Process(out, "/p/file", Json::Value());
  }
  EXPECT_TRUE(IsLoaded("noentry.so"));
  EXPECT_EQ(zoltce_test::LoadedObjectCount(), objectsBefore + 1);
  plugin.reset();
  EXPECT_FALSE(IsLoaded("noentry.so")) << "each retry must give back the reference it replaces";
  EXPECT_EQ(zoltce_test::LoadedObjectCount(), objectsBefore);
}

// A symbol may exist with a null value; dlsym then returns null with no error set, and dlerror has
// nothing to report. The message therefore needs a text of its own, since glibc prints a null
// string as (null).
TEST(Plugin, NullSymbolIsLoggedWithAFixedText) {
  SyslogCapture cap;
  auto plugin = MakePlugin("nullentry.so", true);
  ASSERT_EQ(cap.Entries().size(), 1u);
  EXPECT_EQ(cap.Formats()[0], "dlsym failed, error=%s");
  const std::string& message = cap.Entries()[0].message;
  const std::string error = message.substr(message.find("error=") + 6);
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, "(null)");
}

TEST(Plugin, DefaultDirectoryIsThePluginDirectory) {
  SyslogCapture cap;
  // The directory argument is left out, so the default applies. The path= part of the message has
  // only the name; the directory shows up in the loader's own error text.
  CE::Plugin plugin("zoltce-test-no-such-plugin.so", true);
  EXPECT_EQ(plugin.handle, nullptr);
  const auto messages = ParserMessages(cap);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("dlopen failed, path=zoltce-test-no-such-plugin.so, error=", 0), 0u);
  EXPECT_NE(messages[0].find(CE::CE_PLUGIN_DIR + "zoltce-test-no-such-plugin.so"), std::string::npos)
      << "the loader's error names the path it tried: " << messages[0];
}

}  // namespace
