#ifndef ZOLTCE_TESTS_PLUGIN_FILES_H_
#define ZOLTCE_TESTS_PLUGIN_FILES_H_

// Which plug-in the shipped configuration gives a file to, and the
// expected-JSON files of tests/data/plugins/ (in any folder below it): what
// lets each plug-in's test run every expected file of its formats, and the
// coverage test check that nothing is left out.

#include <string>
#include <vector>

#include <json/value.h>

namespace zoltce_test {

// `relative` below the source tree.
std::string SourcePath(const std::string& relative);

// conf/defaults, parsed; throws when it cannot be read.
Json::Value ShippedConf();

// The plug-in ("office" for "office.so") whose "tool" entry lists `ext`,
// or "".
std::string PluginOfExtension(const Json::Value& conf, const std::string& ext);

// Every file below tests/data/plugins/, relative to the source tree, sorted.
std::vector<std::string> PluginDataFiles();

// Every expected-JSON file, as the NAME that LoadExpect takes ("report_docx",
// "image/rotated_jpg"), sorted.
std::vector<std::string> ExpectNames();

// tests/data/plugins/NAME.expect.json, parsed; throws when it cannot be read.
Json::Value LoadExpect(const std::string& name);

// The extension the engine picks its plug-in by, for the document of an
// expected file (its "cfg" may name one).
std::string ExpectExtension(const Json::Value& expect);

// The expected files whose documents the shipped configuration gives to
// `plugin`.
std::vector<std::string> ExpectNamesFor(const std::string& plugin);

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_PLUGIN_FILES_H_
