// Legacy office plug-in: Word, Excel and PowerPoint 97-2003 documents and
// templates (doc, dot, xls, xlt, ppt, pot), OLE2 compound files opened by
// libgsf. Fields from the summary property sets (summary.cpp): title,
// subject, authors, last editor, keywords, comment, company, application,
// dates, page or slide count; whether the document is encrypted. Text from
// the main stream of the kind of document the file holds, told by its
// streams, not its extension: Word's piece table, Excel's text cells,
// PowerPoint's slides and notes, up to the text limit. Bounds: each
// reader's records, pieces and strings walked, and every stream read by
// offset in chunks; the container itself (its sector chains and directory)
// is libgsf's to check.

#include <gsf/gsf.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "common/log.h"
#include "legacy/formats.h"
#include "legacy/stream.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

constexpr char kLogUnit[] = "plugin_legacy";

const char kEncrypted[] = "Password Encrypted";
const char kNotEncrypted[] = "None";

using zoltce_legacy::Body;

struct Kind {
  const char* mainStream;
  Body (*readText)(GsfInfile* ole, zoltce_plugin::TextSink& sink);
};

const Kind kKinds[] = {
    {"WordDocument", zoltce_legacy::ReadWordText},
    {"Workbook", zoltce_legacy::ReadExcelText},
    {"Book", zoltce_legacy::ReadExcelText},  // Excel 5/95
    {"PowerPoint Document", zoltce_legacy::ReadPowerPointText},
};

// Where an encrypting application keeps the summary it hid.
const char kEncryptedSummary[] = "EncryptedSummary";

// Broken files are everyday input; libgsf's warnings about them would only
// flood the daemon's error stream. Failures show in the results. Some of
// its units log without a domain.
const char* const kGsfLogDomains[] = {"libgsf", "libgsf:msole", nullptr};

void IgnoreGsfMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void SetUpGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR);
    for (const char* domain : kGsfLogDomains) g_log_set_handler(domain, levels, IgnoreGsfMessage, nullptr);
  });
}

// The compound file's header: its sector size and its directory's first
// sector; a directory entry: its type and its siblings.
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kSectorShiftAt = 0x1E;
constexpr std::size_t kDirectoryAt = 0x30;
constexpr unsigned kMinSectorShift = 6;
constexpr unsigned kMaxSectorShift = 30;
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kEntryTypeAt = 66;
constexpr std::size_t kLeftSiblingAt = 68;
constexpr std::size_t kRightSiblingAt = 72;
constexpr unsigned char kRootType = 5;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

bool ReadAt(GsfInput* file, std::uint64_t at, std::size_t length, std::string* out) {
  out->resize(length);
  return gsf_input_seek(file, static_cast<gsf_off_t>(at), G_SEEK_SET) == FALSE &&
         gsf_input_read(file, length, reinterpret_cast<guint8*>(&(*out)[0])) != nullptr;
}

// libgsf takes the first directory entry for the root whatever it is, and
// the entries beside it for more roots, which it loses: a directory whose
// first entry is not the root alone is refused before libgsf reads it.
bool RootStandsAlone(GsfInput* file) {
  std::string header, root;
  if (!ReadAt(file, 0, kHeaderBytes, &header)) return false;
  const unsigned shift = zoltce_legacy::U16(header, kSectorShiftAt);
  if (shift < kMinSectorShift || shift > kMaxSectorShift) return true;  // libgsf refuses it itself
  const std::uint64_t at = (std::uint64_t(zoltce_legacy::U32(header, kDirectoryAt)) + 1) << shift;
  return ReadAt(file, at, kEntryBytes, &root) && static_cast<unsigned char>(root[kEntryTypeAt]) == kRootType &&
         zoltce_legacy::U32(root, kLeftSiblingAt) == kNoEntry && zoltce_legacy::U32(root, kRightSiblingAt) == kNoEntry;
}

// By the directory's names: a main stream listed there but not opened (its
// sector chain broken) is a damaged document of its kind.
const Kind* KindOf(GsfInfile* ole) {
  const int children = gsf_infile_num_children(ole);
  for (const Kind& kind : kKinds) {
    for (int i = 0; i < children; ++i) {
      const char* name = gsf_infile_name_by_index(ole, i);
      if (name != nullptr && std::strcmp(name, kind.mainStream) == 0) return &kind;
    }
  }
  return nullptr;
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  SetUpGsf();
  const zoltce_legacy::Input file(gsf_input_stdio_new(path.c_str(), nullptr));
  const bool opens = file && RootStandsAlone(file.get());
  const zoltce_legacy::Infile ole(opens ? gsf_infile_msole_new(file.get(), nullptr) : nullptr);
  if (!ole) {
    ZOLT_LOG("Cannot open compound file, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  bool encrypted = zoltce_legacy::StoreSummaries(ole.get(), out) ||
                   zoltce_legacy::Stream(ole.get(), kEncryptedSummary).Valid();
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  const Kind* kind = KindOf(ole.get());
  const Body body = kind ? kind->readText(ole.get(), sink) : Body::kRead;
  encrypted = encrypted || body == Body::kEncrypted;
  zoltce_plugin::SetString(out, CE::MD_SECURITY_METHOD, encrypted ? kEncrypted : kNotEncrypted);
  if (encrypted) zoltce_plugin::SayReadInPart(zoltce_plugin::kPasswordNeeded);
  sink.Store(out);
  if (body == Body::kDamaged) ZOLT_LOG("Damaged main stream, path=%s", path.c_str());
  return body != Body::kDamaged;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("legacy", Extract, out, path, cfg);
}
