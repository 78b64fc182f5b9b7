// E-book plug-in: EPUB 2 and 3. The package document that
// META-INF/container.xml names gives the title, the authors and the other
// contributors, publisher, languages, identifier, description, subjects as
// keywords, rights and dates; the text is that of the spine's chapters in
// reading order, each made plain by the markup reader the markup plug-in
// uses, up to the text limit. A book whose content is encrypted for a
// reader's key yields its metadata only (the package document never is),
// and says so in its security method.
//
// Bounds: the entries of the archive, the inflate budget over every part
// read, the size and nesting of the package document and the number of its
// elements and chapters (package.cpp), the input of each chapter
// (kMaxMarkupInputBytes), the text limit.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "ebook/package.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "support/markup_reader.h"
#include "support/text_sink.h"
#include "support/zip_archive.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

using zoltce_ebook::Book;
using zoltce_ebook::Chapter;
using zoltce_plugin::TextSink;
using zoltce_plugin::ZipArchive;

constexpr char kLogUnit[] = "plugin_ebook";

// libzip holds the archive's directory in memory as it opens it; an archive
// with more entries than the 16-bit count of a plain zip allows is no book,
// and none of its parts is looked at.
constexpr std::uint64_t kMaxEntries = 65535;

const char kEncrypted[] = "Encrypted";
const char kNotEncrypted[] = "None";

// Appends the text of each chapter in turn until the sink is full or the
// budget spent. A chapter the archive lacks is left out; false when one was
// damaged, with the text before the damage kept.
bool ReadChapters(ZipArchive& zip, const std::vector<Chapter>& chapters, TextSink& sink, const std::string& path) {
  bool whole = true;
  int missing = 0;
  for (const Chapter& chapter : chapters) {
    if (sink.Full() || zip.BudgetSpent()) break;
    const std::unique_ptr<zoltce_plugin::ZipEntry> entry = zip.OpenExactEntry(chapter.part);
    if (!entry) {
      ++missing;
      continue;
    }
    const zoltce_plugin::MarkupResult result =
        zoltce_plugin::ReadMarkup(*entry, chapter.dialect, chapter.part, sink, nullptr);
    if (result.inputFailed && !zip.BudgetSpent()) whole = false;
    sink.Separate('\n');
  }
  // Once for the book: a spine of thousands of missing chapters must not
  // flood the log.
  if (missing > 0) ZOLT_LOG("Chapters missing, path=%s, count=%d", path.c_str(), missing);
  return whole;
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const std::size_t limit = zoltce_plugin::TextLimit(cfg);
  const std::unique_ptr<ZipArchive> zip = ZipArchive::Open(path, zoltce_plugin::InflateBudget(limit));
  if (!zip) {
    ZOLT_LOG("Cannot open e-book, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  if (zip->EntryCount() > kMaxEntries) {
    ZOLT_LOG("Too many entries for an e-book, path=%s", path.c_str());
    return false;
  }
  const std::string document = zoltce_ebook::FindPackageDocument(*zip);
  std::unique_ptr<zoltce_plugin::ByteSource> opf = document.empty() ? nullptr : zip->OpenExactEntry(document);
  if (!opf) {
    ZOLT_LOG("Not an e-book, path=%s", path.c_str());
    return false;
  }
  Book book;
  bool whole = zoltce_ebook::ReadPackage(std::move(opf), document, &book);
  zoltce_ebook::StoreMetadata(book, out);
  const bool encrypted = zoltce_ebook::HasEncryptedParts(*zip);
  zoltce_plugin::SetString(out, CE::MD_SECURITY_METHOD, encrypted ? kEncrypted : kNotEncrypted);
  TextSink sink(limit);
  if (encrypted) zoltce_plugin::SayReadInPart(zoltce_plugin::kPasswordNeeded);
  if (!encrypted && sink.Wanted()) whole = ReadChapters(*zip, book.chapters, sink, path) && whole;
  sink.Store(out);
  // Running out of budget is stopping early, not damage.
  if (zip->BudgetSpent()) {
    ZOLT_LOG("Inflate budget spent, path=%s", path.c_str());
    zoltce_plugin::SayReadInPart(zoltce_plugin::kBoundReached);
    return true;
  }
  if (!whole) ZOLT_LOG("Damaged e-book, path=%s", path.c_str());
  return whole;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("ebook", Extract, out, path, cfg);
}
