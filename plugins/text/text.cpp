// Text plug-in: the decoded head of a plain text file as its text content,
// and for prose formats its first line as the title. Only the head of the
// file is read, enough for the text limit in any character set, so a huge
// log costs no more than a small one.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "support/fields.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "support/utf8.h"
#include "text/codepage.h"
#include "text/decode.h"
#include "zoltce/common.h"
#include "zoltce/helpers.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

constexpr char kLogUnit[] = "plugin_text";

// UTF-32 needs four bytes for each byte of UTF-8 that a Latin text yields.
constexpr std::size_t kBytesPerTextByte = 4;
// Read even when no text is wanted, for the title.
constexpr std::size_t kMinHeadBytes = 4096;
constexpr std::size_t kTitleLimit = 256;

// Formats whose first line names the document; in the others (logs, tables,
// subtitles, settings) it is just the first record.
const char* const kTitledExtensions[] = {"txt", "text", "md", "markdown", "rst", "nfo"};

bool HasTitle(const std::string& ext) {
  return std::find_if(std::begin(kTitledExtensions), std::end(kTitledExtensions),
                      [&](const char* titled) { return ext == titled; }) != std::end(kTitledExtensions);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Letters, digits or any non-ASCII character: not a rule line like "=====".
bool HasWordCharacter(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u);
  });
}

// The first line with a word in it, without a Markdown heading's "#"s.
std::string TitleOf(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!HasWordCharacter(line)) continue;
    while (!line.empty() && (IsBlank(line.front()) || line.front() == '#')) line.remove_prefix(1);
    return std::string(line.substr(0, zoltce_plugin::UTF8Boundary(line, kTitleLimit)));
  }
  return std::string();
}

struct Buffer {
  char* data = nullptr;
  unsigned int size = 0;
  ~Buffer() { std::free(data); }
};

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const std::size_t limit = zoltce_plugin::TextLimit(cfg);
  const std::size_t headBytes =
      std::min<std::size_t>(CE::kMaxDecodedFileBytes, std::max(limit, kMinHeadBytes) * kBytesPerTextByte);
  Buffer head;
  if (!CE::GetFileContent(path, &head.data, &head.size, static_cast<unsigned int>(headBytes))) {
    ZOLT_LOG("Cannot read text, path=%s", path.c_str());
    return false;
  }
  const std::string_view bytes(head.data, head.size);
  zoltce_plugin_text::Decoded decoded;
  const std::vector<std::string> codepage = zoltce_plugin_text::CodepageCharsets(CE::HelperLayout().codepageFile);
  if (!zoltce_plugin_text::DecodeText(bytes, codepage, &decoded)) {
    ZOLT_LOG("Not text in a known character set, path=%s", path.c_str());
    return false;
  }
  if (HasTitle(CE::GetFileExtension(path, cfg))) zoltce_plugin::SetString(out, CE::MD_TITLE, TitleOf(decoded.text));
  zoltce_plugin::TextSink sink(limit);
  sink.Append(decoded.text);
  sink.Store(out);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("text", Extract, out, path, cfg);
}
