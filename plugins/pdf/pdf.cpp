// PDF plug-in: the document information dictionary, page count and size,
// encryption (its handler, cipher and key length), and the text of the
// pages in reading order. Text is taken page by page and the walk stops when
// the text limit is reached, so a long document costs only the pages that
// fit. A document that needs its password to open shows only its
// encryption and version, and counts as not read. With the internal option
// "pages" (support/page_range.h) only the text of those pages is taken, and
// the document stays loaded for the next range of it.

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "common/log.h"
#include "pdf/encryption.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "support/page_range.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_plugin::PageRange;
using zoltce_plugin::SetInteger;
using zoltce_plugin::SetString;

namespace {

constexpr char kLogUnit[] = "plugin_pdf";

const char kNotEncrypted[] = "None";

using zoltce_plugin::FieldKind;

const zoltce_plugin::FieldRow kInfoFields[] = {
    {"Title", CE::MD_TITLE, FieldKind::kString},
    {"Author", CE::MD_AUTHORS, FieldKind::kString},
    {"Subject", CE::MD_DESCRIPTION, FieldKind::kString},
    {"Keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"Creator", CE::MD_CREATOR, FieldKind::kString},
    {"Producer", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
};

// Dates come from poppler already read, as times.
struct InfoDate {
  const char* pdfKey;
  const std::string& key;
};

const InfoDate kInfoDates[] = {
    {"CreationDate", CE::MD_CONTENT_CREATION_DATE},
    {"ModDate", CE::MD_CONTENT_MODIFICATION_DATE},
};

// Broken files are everyday input; poppler's complaints about them would
// only flood the daemon's error stream. Failures show in the results.
void IgnorePopplerMessage(const std::string&, void*) {}

std::string ToUTF8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

void AddInfo(Json::Value& out, const poppler::document& doc) {
  zoltce_plugin::ApplyFields(
      [&doc](std::string_view pdfKey) {
        return zoltce_plugin::FieldValues{ToUTF8(doc.info_key(std::string(pdfKey)))};
      },
      {kInfoFields}, out);
  for (const InfoDate& field : kInfoDates) {
    const time_t when = doc.info_date_t(field.pdfKey);
    if (when != static_cast<time_t>(-1)) SetInteger(out, field.key, when);
  }
}

void AddVersion(Json::Value& out, const poppler::document& doc) {
  int major = 0, minor = 0;
  doc.get_pdf_version(&major, &minor);
  SetString(out, CE::MD_VERSION, std::to_string(major) + "." + std::to_string(minor));
}

// A document that does not open without its password is encrypted,
// whatever poppler's flag says of it.
std::string SecurityMethod(const poppler::document& doc, const std::string& path) {
  if (!doc.is_encrypted() && !doc.is_locked()) return kNotEncrypted;
  return zoltce_pdf::DescribeEncryption(path);
}

// The size of the first page as it is shown (its crop box, turned by the
// page's rotation), in points of 1/72 inch.
void AddPageSize(Json::Value& out, const poppler::page& page) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  double width = box.width(), height = box.height();
  const poppler::page::orientation_enum turn = page.orientation();
  if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(width, height);
  SetInteger(out, CE::MD_PAGE_WIDTH, std::lround(width));
  SetInteger(out, CE::MD_PAGE_HEIGHT, std::lround(height));
}

// Pages are counted from 1 in `range`, from 0 by poppler.
void AddText(Json::Value& out, const poppler::document& doc, std::size_t limit, const PageRange& range) {
  zoltce_plugin::TextSink sink(limit);
  const int end = std::min(doc.pages(), range.last);
  for (int i = range.first - 1; i < end && !sink.Full(); ++i) {
    const std::unique_ptr<poppler::page> page(doc.create_page(i));
    if (!page) continue;
    sink.Append(ToUTF8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout)));
    sink.Separate('\n');
  }
  sink.Store(out);
}

// poppler builds its global tables (fonts, encodings) when the first
// document of a process opens and drops them when the last one closes: a
// worker, which reads one file at a time, would build them again for every
// document, half of what a page of text costs. A document of nothing, kept
// open for the life of the plug-in, keeps them.
void KeepPopplerTables() {
  static const char kNothing[] = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                 "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  static const std::unique_ptr<poppler::document> kept(
      poppler::document::load_from_raw_data(kNothing, static_cast<int>(sizeof kNothing - 1)));
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The document of the last range asked for in this thread, kept for the
// next range of the same file: poppler finds a page by walking the page
// tree from the first page, which in a document of thousands of pages costs
// a fresh load tens of milliseconds for each range far into it, and loads
// the fonts again. A parse of anything else lets it go.
class KeptDocument {
 public:
  // The document at `path`, loaded again unless it is the one kept and
  // `keep` asks to keep it; null when it does not load.
  poppler::document* Load(const std::string& path, bool keep) {
    struct stat now;
    const bool known = keep && stat(path.c_str(), &now) == 0;
    if (known && doc_ && SameFile(now, seen_)) return doc_.get();
    doc_.reset(poppler::document::load_from_file(path));
    if (known) seen_ = now;
    return doc_.get();
  }
  // After a parse that does not keep its document.
  void Drop() { doc_.reset(); }

 private:
  std::unique_ptr<poppler::document> doc_;
  struct stat seen_ {};
};

thread_local KeptDocument t_kept;

bool ExtractPages(Json::Value& out, const std::string& path, const Json::Value& cfg, const PageRange& range,
                  bool ranged) {
  poppler::set_debug_error_function(IgnorePopplerMessage, nullptr);
  KeepPopplerTables();
  poppler::document* const doc = t_kept.Load(path, ranged);
  if (!doc) {
    ZOLT_LOG("Cannot load pdf, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  SetString(out, CE::MD_SECURITY_METHOD, SecurityMethod(*doc, path));
  if (doc->is_locked()) {
    // poppler keeps nothing of a locked document, not even its version
    // (asking for it crashes).
    SetString(out, CE::MD_VERSION, zoltce_pdf::HeaderVersion(path));
    ZOLT_LOG("Pdf is encrypted and needs its password, path=%s", path.c_str());
    return false;
  }
  const int pages = doc->pages();
  if (pages < 1) {
    ZOLT_LOG("Pdf has no pages, path=%s", path.c_str());
    return false;
  }
  AddInfo(out, *doc);
  AddVersion(out, *doc);
  SetInteger(out, CE::MD_NUMBER_OF_PAGES, pages);
  const std::unique_ptr<poppler::page> first(doc->create_page(0));
  if (first) AddPageSize(out, *first);
  AddText(out, *doc, zoltce_plugin::TextLimit(cfg), range);
  if (ranged) zoltce_plugin::SetPagesTotal(out, pages);
  return true;
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  PageRange range{1, INT_MAX};
  const bool ranged = zoltce_plugin::RequestedPages(cfg, &range);
  const bool extracted = ExtractPages(out, path, cfg, range, ranged);
  if (!ranged) t_kept.Drop();
  return extracted;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("pdf", Extract, out, path, cfg);
}
