// PDF plug-in: the document information dictionary, page count and size,
// encryption, and the text of the pages in reading order. Text is taken page
// by page and the walk stops when the text limit is reached, so a long
// document costs only the pages that fit.

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "common/log.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_plugin::SetInteger;
using zoltce_plugin::SetString;

namespace {

constexpr char kLogUnit[] = "plugin_pdf";

const char kEncrypted[] = "Password Encrypted";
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
  int major = 0, minor = 0;
  doc.get_pdf_version(&major, &minor);
  SetString(out, CE::MD_VERSION, std::to_string(major) + "." + std::to_string(minor));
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

void AddText(Json::Value& out, const poppler::document& doc, std::size_t limit) {
  zoltce_plugin::TextSink sink(limit);
  for (int i = 0; i < doc.pages() && !sink.Full(); ++i) {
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

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  poppler::set_debug_error_function(IgnorePopplerMessage, nullptr);
  KeepPopplerTables();
  const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    ZOLT_LOG("Cannot load pdf, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  // The encryption is all a locked document shows without its password.
  SetString(out, CE::MD_SECURITY_METHOD, doc->is_encrypted() ? kEncrypted : kNotEncrypted);
  if (doc->is_locked()) return true;
  const int pages = doc->pages();
  if (pages < 1) {
    ZOLT_LOG("Pdf has no pages, path=%s", path.c_str());
    return false;
  }
  AddInfo(out, *doc);
  SetInteger(out, CE::MD_NUMBER_OF_PAGES, pages);
  const std::unique_ptr<poppler::page> first(doc->create_page(0));
  if (first) AddPageSize(out, *first);
  AddText(out, *doc, zoltce_plugin::TextLimit(cfg));
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("pdf", Extract, out, path, cfg);
}
