/*
 * Gives the command's verbs their common steps: taking arguments apart, making paths absolute,
 * explaining failures and preparing JSON for output. The argument helpers move the caller's index
 * and throw std::invalid_argument on wrong usage. On the way out KeepPathBytes has to run before
 * RepairUtf8, which overwrites the bytes it saves, and TerminalSafeJson works on the finished
 * text.
 */
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <memory>
#include <stdexcept>
#include <sstream>

#include <glib.h>
#include <json/writer.h>

#include "common/printable.h"
#include "zoltce/common.h"
#include "zoltce/utils.h"

namespace zoltce_tool {

// Stops at "--", after which "-h" is the name of a file.
bool AsksForHelp(const Args& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

// Leaves the index on the value, so the caller's own increment moves on to the next argument. An
// option in last place throws and the index stays.
std::string NeedValue(const Args& args, std::size_t* i) {
  if (*i + 1 >= args.size()) throw std::invalid_argument(args[*i] + " needs a value");
  return args[++*i];
}

// "--" hands over all that follows and moves the index to the end. A lone "-" is an operand, as
// the size test lets it through.
void TakeOperand(const Args& args, std::size_t* i, std::vector<std::string>* operands) {
  const std::string& arg = args[*i];
  if (arg == "--") {
    operands->insert(operands->end(), args.begin() + static_cast<long>(*i) + 1, args.end());
    *i = args.size();
  } else if (arg.size() > 1 && arg[0] == '-') {
    throw std::invalid_argument("unknown option '" + Printable(arg) + "'");
  } else {
    operands->push_back(arg);
  }
}

std::string Printable(const std::string& text) { return zoltce_internal::PrintableText(text); }

// Escapes DEL and U+0080 to U+009F, which a JSON writer may leave raw; lower control characters
// must already be escaped. In valid UTF-8 the byte C2 only ever starts a character, so testing
// pairs cannot hit the middle of another one.
std::string TerminalSafeJson(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(json[i]);
    const unsigned char next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    unsigned code;
    if (byte == 0x7f) {
      code = byte;
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      code = next;
      ++i;
    } else {
      out += json[i];
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  }
  return out;
}

// Goes down through arrays and objects and changes string values only; member names stay as they
// are.
void RepairUtf8(Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    const gssize size = static_cast<gssize>(end - begin);
    if (g_utf8_validate(begin, size, nullptr)) return;
    gchar* valid = g_utf8_make_valid(begin, size);
    value = Json::Value(valid);
    g_free(valid);
  } else if (value.isObject() || value.isArray()) {
    for (Json::Value& member : value) RepairUtf8(member);
  }
}

const char kPathBytesMember[] = "path_bytes";

void KeepPathBytes(Json::Value& line) {
  const Json::Value& path = line[ZOLT::CONTENT_EXTRACT::MD_PATH];
  if (!path.isString()) return;
  const char* begin = nullptr;
  const char* end = nullptr;
  path.getString(&begin, &end);
  if (g_utf8_validate(begin, static_cast<gssize>(end - begin), nullptr)) return;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(begin), static_cast<gsize>(end - begin));
  line[kPathBytesMember] = encoded;
  g_free(encoded);
}

// An extension without a known format returns false, so such a file is not counted as left out by
// choice.
bool LeftOutByOptions(ZOLT::CONTENT_EXTRACT::Parser& parser, const std::string& path, const Json::Value& cfg) {
  namespace CE = ZOLT::CONTENT_EXTRACT;
  if (!cfg.isObject() || !cfg.isMember(CE::OPT_KEY_TYPE_NEED)) return false;
  const auto format = parser.formats.find(CE::GetFileExtension(path, cfg));
  return format != parser.formats.end() && !parser.IsFileNeeded(format->second, cfg[CE::OPT_KEY_TYPE_NEED]);
}

// Looks at the path afresh with lstat, so that a link is seen as itself; only then does stat tell
// a live link from a dangling one.
std::string WhyNotParsed(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISLNK(st.st_mode)) {
    return stat(path.c_str(), &st) == 0 ? "a symbolic link, not followed"
                                         : std::string("a symbolic link to nothing: ") + std::strerror(errno);
  }
  return "its common fields cannot be read (file system, permissions or damaged tags)";
}

std::string JsonPretty(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Works on the text alone, so ".." and links stay. In "/v", "./a/" becomes "/v/a" and "./" becomes
// "/v"; in "/" no second slash is added.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return path;
  std::string dir = cwd.get();
  std::string rest = path;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest == ".") return dir;
  return dir == "/" ? dir + rest : dir + "/" + rest;
}

// Only a path that is itself a link gets resolved. A dangling link keeps its own absolute path, so
// the error can name it.
std::string OperandPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return AbsolutePath(path);
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : AbsolutePath(path);
}

}  // namespace zoltce_tool
