// Archive plug-in: the member list of an archive, never its members' data.
// Fields: the member names, one a line, as the text (so a search finds a
// file inside an archive); the member count (ZOLTMDFSNodeCount, as for a
// folder); the total uncompressed size of the regular members when every
// one declares it (ZOLTMDLogicalSize, in place of the file's own size);
// whether members or the member list are encrypted. A compressed tar, cpio
// or rpm is walked through its decompressed stream; a compressed stream
// holding no archive is one file, named as its header names it, its size
// read from its indexes or frame headers where an xz or zstd file records
// it and its layout bears the record out (recorded_size.h), else known by
// decompressing it. Bounds: bounds.h (members, name length, listing size,
// decompressed bytes, time, and the headers read to check a record); a
// walk that reaches one keeps what it listed. libarchive reports only through its handle, so there is
// no chatter to silence.

#include <locale.h>

#include <string>

#include "archive/listing.h"
#include "common/log.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_archive::Listing;
using zoltce_archive::Stop;

namespace {

constexpr char kLogUnit[] = "plugin_archive";

const char kEncrypted[] = "Password Encrypted";
const char kNotEncrypted[] = "None";

// The bound each early stop names in the log.
const char* BoundName(Stop stop) {
  switch (stop) {
    case Stop::kEntries: return "member count";
    case Stop::kNameLength: return "name length";
    case Stop::kListingSize: return "listing size";
    case Stop::kDecompressedBytes: return "decompressed bytes";
    case Stop::kTime: return "walk time";
    default: return "";
  }
}

// Member names reach libarchive in UTF-8 or in the archive's own charset;
// it converts them to the charset of the thread's locale, which in a
// worker is plain ASCII. For this thread only, while the walk runs, that
// locale is C.UTF-8 (unchanged when the system lacks it).
class Utf8Locale {
 public:
  Utf8Locale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (utf8_ != static_cast<locale_t>(0)) previous_ = uselocale(utf8_);
  }
  ~Utf8Locale() {
    if (utf8_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(0);
};

void StoreListing(Json::Value& out, const Listing& listing, const zoltce_plugin::TextSink& sink) {
  zoltce_plugin::SetInteger(out, CE::MD_FS_NODE_COUNT, static_cast<std::int64_t>(listing.entries));
  const bool complete = listing.stop == Stop::kEnd;
  if (complete && listing.sizesKnown) {
    zoltce_plugin::SetInteger(out, CE::MD_LOGICAL_SIZE, listing.totalSize);
  }
  // Unlisted members may be encrypted: "None" only for a whole listing.
  if (listing.encrypted || complete) {
    zoltce_plugin::SetString(out, CE::MD_SECURITY_METHOD, listing.encrypted ? kEncrypted : kNotEncrypted);
  }
  sink.Store(out);
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const Utf8Locale locale;
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  const Listing listing = zoltce_archive::ListArchive(path, sink);
  if (listing.stop == Stop::kDamage && listing.encrypted && listing.entries == 0) {
    // An encrypted member list (7z -mhe) shows nothing but that.
    zoltce_plugin::SetString(out, CE::MD_SECURITY_METHOD, kEncrypted);
    zoltce_plugin::SayReadInPart(zoltce_plugin::kPasswordNeeded);
    return true;
  }
  if (listing.stop == Stop::kDamage) {
    ZOLT_LOG("Cannot list archive, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  if (listing.stop != Stop::kEnd) {
    ZOLT_LOG("Archive listing stopped at its %s bound, path=%s", BoundName(listing.stop), path.c_str());
    zoltce_plugin::SayReadInPart(zoltce_plugin::kBoundReached);
  }
  StoreListing(out, listing, sink);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("archive", Extract, out, path, cfg);
}
