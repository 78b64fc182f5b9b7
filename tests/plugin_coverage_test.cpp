// The shipped configuration and the plug-ins' expected files kept in step
// with the build: a plug-in added to one and not the other, an extension
// without a type, a fixture nobody runs or a format nobody tests shows
// here, named.

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "plugin_files.h"

namespace zoltce_test {
namespace {

std::set<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// Each "tool" extension with the plug-ins that list it.
std::map<std::string, std::vector<std::string>> ToolExtensions(const Json::Value& conf) {
  std::map<std::string, std::vector<std::string>> owners;
  for (const Json::Value& tool : conf["tool"]) {
    for (const Json::Value& ext : tool["ext"]) owners[ext.asString()].push_back(tool["lib"].asString());
  }
  return owners;
}

// Each "type" extension with the types that list it.
std::map<std::string, std::vector<std::string>> TypedExtensions(const Json::Value& conf) {
  std::map<std::string, std::vector<std::string>> types;
  for (const std::string& type : conf["type"].getMemberNames()) {
    for (const Json::Value& ext : conf["type"][type]) types[ext.asString()].push_back(type);
  }
  return types;
}

TEST(ShippedConfTest, EveryExtensionHasOnePluginAndOneType) {
  const Json::Value conf = ShippedConf();
  const auto types = TypedExtensions(conf);
  for (const auto& [ext, libs] : ToolExtensions(conf)) {
    EXPECT_EQ(libs.size(), 1u) << "\"" << ext << "\" is listed by " << libs.size() << " tool entries";
    const auto typed = types.find(ext);
    EXPECT_TRUE(typed != types.end() && typed->second.size() == 1)
        << "\"" << ext << "\" needs exactly one type, has " << (typed == types.end() ? 0 : typed->second.size());
  }
}

// A route to an extension nobody configures would be silently no route.
TEST(ShippedConfTest, EveryContentTypeRouteEndsAtAConfiguredExtension) {
  const Json::Value conf = ShippedConf();
  const auto owners = ToolExtensions(conf);
  ASSERT_TRUE(conf["mime"].isObject());
  for (const std::string& type : conf["mime"].getMemberNames()) {
    const Json::Value& ext = conf["mime"][type];
    EXPECT_TRUE(ext.isString() && owners.count(ext.asString()) == 1) << "\"" << type << "\" routes to " << ext.toStyledString();
  }
}

TEST(ShippedConfTest, EveryPluginNamedIsBuilt) {
  const std::set<std::string> built = Words(ZOLTCE_BUILT_PLUGINS);
  for (const Json::Value& tool : ShippedConf()["tool"]) {
    const std::string lib = tool["lib"].asString();
    EXPECT_EQ(built.count(lib.substr(0, lib.size() - 3)), 1u) << lib << " is no plug-in this build installs";
  }
}

// A plug-in's test runs the expected files of its extensions, so each file
// must name a document of a configured extension whose plug-in has a test.
TEST(PluginExpectCoverageTest, EveryExpectedFileIsRun) {
  const Json::Value conf = ShippedConf();
  const std::set<std::string> tested = Words(ZOLTCE_TESTED_PLUGINS);
  for (const std::string& name : ExpectNames()) {
    const Json::Value expect = LoadExpect(name);
    const std::string ext = ExpectExtension(expect);
    const std::string plugin = PluginOfExtension(conf, ext);
    EXPECT_FALSE(plugin.empty()) << name << ": no plug-in is configured for \"" << ext << "\"";
    EXPECT_EQ(tested.count(plugin), 1u) << name << ": " << plugin << " has no zoltce_add_plugin_test";
  }
}

TEST(PluginExpectCoverageTest, EveryFixtureIsUsed) {
  std::set<std::string> documents;
  for (const std::string& name : ExpectNames()) documents.insert(LoadExpect(name)["file"].asString());
  for (const std::string& file : PluginDataFiles()) {
    if (file.size() > 12 && file.compare(file.size() - 12, 12, ".expect.json") == 0) continue;
    // The decoding set has a manifest of its own, which the text plug-in's
    // test runs file by file against each text's original.
    if (file.find("/plugins/decoding/") != std::string::npos) continue;
    EXPECT_EQ(documents.count(file), 1u) << file << " is the document of no expected file";
  }
}

TEST(PluginExpectCoverageTest, EveryConfiguredExtensionHasAnExpectedFile) {
  std::set<std::string> shown;
  for (const std::string& name : ExpectNames()) shown.insert(ExpectExtension(LoadExpect(name)));
  for (const auto& [ext, libs] : ToolExtensions(ShippedConf())) {
    EXPECT_EQ(shown.count(ext), 1u) << "no expected file shows \"" << ext << "\" (" << libs.front() << ")";
  }
}

}  // namespace
}  // namespace zoltce_test
