// RTF plug-in: the body's text in reading order, and the info group's
// title, subject (as the description), author, last editor, keywords,
// comment, company, creation and revision dates and page count. Bytes of
// the document's code page (\ansicpg) are decoded to UTF-8, \uN characters
// taken with their \ucN fallbacks skipped, \bin data jumped over. Bounds:
// the first 64 MiB of a file, 512 nested groups, control words of 32
// letters; the text limit ends the walk.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "common/log.h"
#include "rtf/rtf_reader.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldRow;

constexpr char kLogUnit[] = "plugin_rtf";

// Pictures are written in hex and may run to megabytes; a document's text
// and info group come within the first 64 MiB of any file seen in practice.
constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

// As in the office formats, the subject is a description; the operator is
// who saved the document last.
const FieldRow kInfoFields[] = {
    {"title", CE::MD_TITLE, FieldKind::kString},
    {"subject", CE::MD_DESCRIPTION, FieldKind::kString},
    {"author", CE::MD_AUTHORS, FieldKind::kString},
    {"operator", CE::MD_CONTRIBUTORS, FieldKind::kString},
    {"keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"doccomm", CE::MD_COMMENT, FieldKind::kString},
    {"company", CE::MD_ORGANIZATIONS, FieldKind::kString},
    {"creatim", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"revtim", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
    {"nofpages", CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
};

bool ReadHead(const std::string& path, std::string* bytes) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) return false;
  char chunk[64 * 1024];
  std::size_t got;
  while (bytes->size() < kMaxReadBytes && (got = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
    bytes->append(chunk, std::min(got, kMaxReadBytes - bytes->size()));
  }
  return !std::ferror(file.get());
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  std::string bytes;
  if (!ReadHead(path, &bytes)) {
    ZOLT_LOG("Cannot read document, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  zoltce_plugin::FieldMap info;
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  const zoltce_rtf::RtfResult result = zoltce_rtf::ReadRtf(bytes, &info, sink);
  if (result == zoltce_rtf::RtfResult::kNotRtf) {
    ZOLT_LOG("Not an RTF document, path=%s", path.c_str());
    return false;
  }
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(info), {kInfoFields}, out);
  sink.Store(out);
  if (result == zoltce_rtf::RtfResult::kDamaged) {
    ZOLT_LOG("Damaged document, path=%s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("rtf", Extract, out, path, cfg);
}
