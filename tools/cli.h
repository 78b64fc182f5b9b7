#ifndef ZOLTCE_TOOLS_CLI_H_
#define ZOLTCE_TOOLS_CLI_H_

// Small pieces the verbs share. One-line JSON is the library's toString.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "zoltce/parser.h"

namespace zoltce_tool {

using Args = std::vector<std::string>;

// Options that make no sense together: said in one line, without the usage.
struct ConflictingOptions : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// True when -h or --help comes before any "--".
bool AsksForHelp(const Args& args);

// The value after the option at args[*i], advancing *i to it; throws
// std::invalid_argument when there is none.
std::string NeedValue(const Args& args, std::size_t* i);

// What is left of a verb's arguments once its own options are taken: an
// operand is added to `operands`; "--" adds all that follow (and *i moves to
// the end); any other "-x" throws std::invalid_argument as unknown.
void TakeOperand(const Args& args, std::size_t* i, std::vector<std::string>* operands);

// Indented for people; text stays UTF-8 rather than \u escapes.
std::string JsonPretty(const Json::Value& value);

// A name or a message as it may stand on a terminal: control bytes and
// bytes that are not UTF-8 as \xNN (see common/printable.h). What the
// command writes to stderr from outside passes through it.
std::string Printable(const std::string& text);

// JSON text as it may reach a terminal. The writer escapes the C0 controls
// but leaves DEL and the C1 controls U+0080 to U+009F as they are, which a
// terminal acts on; they become \u007f and \u0080 to \u009f. Only strings
// can hold them, so the document means what it meant.
std::string TerminalSafeJson(const std::string& json);

// Makes every string of `value` valid UTF-8, for readers that insist on
// it: bytes that are not (a file name in a legacy encoding) become U+FFFD.
// Valid strings, the usual case, are left as they are, not copied.
void RepairUtf8(Json::Value& value);

// The member that keeps the exact bytes of a "ZOLTMDPath" that is not
// valid UTF-8, base64-encoded, since RepairUtf8 turns those into U+FFFD.
extern const char kPathBytesMember[];

// Adds kPathBytesMember to `line` when its path is not valid UTF-8; call
// before RepairUtf8.
void KeepPathBytes(Json::Value& line);

// True when `parser` would leave `path` out because of the caller's
// "type_need": the one case where a false Parse is no failure.
bool LeftOutByOptions(ZOLT::CONTENT_EXTRACT::Parser& parser, const std::string& path, const Json::Value& cfg);

// Why Parse answered false for a file the options do not leave out.
std::string WhyNotParsed(const std::string& path);

// The absolute form of a path, without resolving links (the file's own name
// is what the answer describes).
std::string AbsolutePath(const std::string& path);

// A file or root named on the command line: a symbolic link is followed
// once, here, as `find -H` does, and the answer describes the resolved path
// (a root worker walks no link another user could change); any other path
// is made absolute as it is.
std::string OperandPath(const std::string& path);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_CLI_H_
