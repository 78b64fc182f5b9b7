// A worked example of a format plug-in: plain text. It takes the head of the
// file as the text content and its first non-blank line as the title. A real
// text plug-in would also decode the bytes to UTF-8 with the library's text
// helpers; this one passes them on as they are.

#include <fstream>
#include <string>

#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// An indexer wants the beginning of a text, not all of a huge log.
const std::size_t kTextLimit = 64 * 1024;
const std::size_t kTitleLimit = 256;
const char kBlanks[] = " \t\r\v\f";

// Cutting the text at a byte limit may split a multi-byte UTF-8 sequence at
// the end; drop that incomplete tail.
void DropIncompleteUtf8Tail(std::string& text) {
  std::size_t start = text.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    const unsigned char c = static_cast<unsigned char>(text[--start]);
    if ((c & 0xC0) != 0x80) {  // the lead byte of the last sequence
      const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (text.size() - start < length) text.resize(start);
      return;
    }
  }
}

std::string FirstNonBlankLine(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::size_t first = text.find_first_not_of(kBlanks, begin);
    if (first != std::string::npos && first < end) {
      const std::size_t last = text.find_last_not_of(kBlanks, end - 1);
      std::string line = text.substr(first, last + 1 - first);
      if (line.size() > kTitleLimit) {
        line.resize(kTitleLimit);
        DropIncompleteUtf8Tail(line);
      }
      return line;
    }
    begin = end + 1;
  }
  return std::string();
}

bool ReadHead(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.resize(kTextLimit);
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  if (in.bad()) return false;
  // peek() resets gcount(), so take the count first.
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  const bool truncated = got == kTextLimit && in.peek() != EOF;
  text.resize(got);
  if (truncated) DropIncompleteUtf8Tail(text);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  // This plug-in has no options of its own; one that has reads them only
  // from an object, since a client's cfg may be any JSON value.
  static_cast<void>(cfg);
  std::string text;
  if (!ReadHead(path, text)) {
    CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  out[CE::MD_TEXT_CONTENT] = text;
  const std::string title = FirstNonBlankLine(text);
  if (!title.empty()) out[CE::MD_TITLE] = title;
  return true;
}
