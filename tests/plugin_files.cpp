/*
 * Finds the expected-JSON files on disk and groups them by the plug-in that the shipped
 * configuration assigns to their documents. Paths stay relative to the source tree and become
 * absolute only through SourcePath, when a file or directory is opened. ExpectNamesFor joins the
 * two halves: names from the directory walk, then extension and plug-in from each loaded file.
 */
#include "plugin_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "zoltce/json.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {

namespace {

const char kExpectSuffix[] = ".expect.json";
const char kDataDir[] = "tests/data/plugins";

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first, since the unsigned subtraction would wrap for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Below `dir`, relative to the source tree.
void CollectFiles(const std::string& dir, std::vector<std::string>* files) {
  DIR* handle = opendir(SourcePath(dir).c_str());
  if (handle == nullptr) throw std::runtime_error("cannot list " + SourcePath(dir));
  while (const dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    // Following these two entries would make the recursion endless.
    if (name == "." || name == "..") continue;
    const std::string relative = dir + "/" + name;
    struct stat st;
    if (stat(SourcePath(relative).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectFiles(relative, files);
    } else {
      files->push_back(relative);
    }
  }
  closedir(handle);
}

}  // namespace

std::string SourcePath(const std::string& relative) { return std::string(ZOLTCE_SOURCE_DIR) + "/" + relative; }

Json::Value ShippedConf() {
  Json::Value conf;
  if (!CE::fromFile(conf, SourcePath("conf/defaults")) || !conf.isObject()) {
    throw std::runtime_error("cannot read conf/defaults");
  }
  return conf;
}

std::string PluginOfExtension(const Json::Value& conf, const std::string& ext) {
  // The first entry listing the extension wins, so order in the configuration matters; without a
  // "tool" member the loop runs zero times.
  for (const Json::Value& tool : conf["tool"]) {
    for (const Json::Value& listed : tool["ext"]) {
      if (listed.asString() != ext) continue;
      const std::string lib = tool["lib"].asString();
      return EndsWith(lib, ".so") ? lib.substr(0, lib.size() - 3) : lib;
    }
  }
  return std::string();
}

std::vector<std::string> PluginDataFiles() {
  std::vector<std::string> files;
  CollectFiles(kDataDir, &files);
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> ExpectNames() {
  // sizeof counts the terminating NUL, which stands in for the slash: 18 characters + 1 = 19.
  const std::size_t prefix = sizeof(kDataDir);  // and the slash
  const std::size_t suffix = sizeof(kExpectSuffix) - 1;
  std::vector<std::string> names;
  for (const std::string& file : PluginDataFiles()) {
    if (EndsWith(file, kExpectSuffix)) names.push_back(file.substr(prefix, file.size() - prefix - suffix));
  }
  return names;
}

Json::Value LoadExpect(const std::string& name) {
  Json::Value expect;
  const std::string path = SourcePath(std::string(kDataDir) + "/" + name + kExpectSuffix);
  // isObject must precede the lookup, because jsoncpp rejects a string key on an array or scalar.
  if (!CE::fromFile(expect, path) || !expect.isObject() || !expect["file"].isString()) {
    throw std::runtime_error("bad expected-JSON file " + path);
  }
  return expect;
}

std::string ExpectExtension(const Json::Value& expect) {
  return CE::GetFileExtension(expect["file"].asString(), expect["cfg"]);
}

std::vector<std::string> ExpectNamesFor(const std::string& plugin) {
  const Json::Value conf = ShippedConf();
  std::vector<std::string> names;
  for (const std::string& name : ExpectNames()) {
    // An empty `plugin` selects the files whose extension no tool lists.
    if (PluginOfExtension(conf, ExpectExtension(LoadExpect(name))) == plugin) names.push_back(name);
  }
  return names;
}

}  // namespace zoltce_test
