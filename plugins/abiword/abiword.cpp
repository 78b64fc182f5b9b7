// AbiWord plug-in: AbiWord documents (.abw), also gzipped (.zabw), and
// their templates (.awt). Fields from the <metadata> block's <m key="...">
// entries, Dublin Core's by the shared table and AbiWord's own by rows of
// this one: title, authors, subject as description, description as
// comment, publisher, contributors, languages, keywords, rights, coverage,
// creation and last-change dates, the application that wrote it. The text:
// the paragraphs of every section (headers and footers are sections too)
// in order, a table's cells each on a line; footnotes, endnotes,
// annotations and computed fields left out. Bounds: the file is read,
// inflated where gzipped, under the inflate budget and no further than the
// text asked for once the metadata is read; 4096 metadata entries of 64 KiB.

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "abiword/bounds.h"
#include "common/log.h"
#include "support/dublin_core.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "support/gz_file.h"
#include "support/known_doctype.h"
#include "support/text_sink.h"
#include "support/text_walk.h"
#include "support/xml_reader.h"
#include "support/zip_archive.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldMap;
using zoltce_plugin::FieldRow;
using zoltce_plugin::TextSink;
using zoltce_plugin::XmlReader;
using zoltce_abiword::kMaxEntries;
using zoltce_abiword::kMaxValueBytes;

constexpr char kLogUnit[] = "plugin_abiword";

// Every document names this root and, in its prolog, this DTD.
constexpr std::string_view kRoot = "abiword";

// Dublin Core keys are known by their local names ("dc.title" as "title");
// AbiWord's own by their full ones.
const char kDublinCorePrefix[] = "dc.";

// As in OpenDocument, whose properties dialog AbiWord's follows, the
// subject is a description and the description a comment. The history's
// last save (seconds since the epoch) is more exact than the last change,
// a local time without its zone.
const FieldRow kFirstFields[] = {
    {"subject", CE::MD_DESCRIPTION, FieldKind::kString},
};

const FieldRow kOwnFields[] = {
    {"description", CE::MD_COMMENT, FieldKind::kString},
    {"contributor", CE::MD_CONTRIBUTORS, FieldKind::kList},
    {"coverage", CE::MD_COVERAGE, FieldKind::kString},
    {"abiword.keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"date", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"history@last-saved", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kInteger},
    {"abiword.date_last_changed", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
    {"abiword.generator", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
};

// Dates AbiWord writes as the C library's ctime() does.
const char* const kDateKeys[] = {"date", "abiword.date_last_changed"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Notes and annotations would cut into the sentence that holds them; a
// field's value is computed when the document is shown, not stored.
const zoltce_plugin::WalkRules kSectionRules = {
    {"p"},
    {"foot", "endnote", "ann", "field", "math", "embed"},
    {},
    {{"br", '\n'}, {"cbr", '\n'}, {"pbr", '\n'}},
    {{"p", '\n'}, {"cell", '\t'}, {"table", '\n'}, {"frame", '\n'}},
    true,
};

// "Fri Mar 12 22:08:25 2004" as "2004-03-12T22:08:25"; others as they are.
std::string IsoDate(const std::string& value) {
  char weekday[4], month[4], extra;
  int day, hour, minute, second, year;
  if (std::sscanf(value.c_str(), "%3s %3s %d %d:%d:%d %d %c", weekday, month, &day, &hour, &minute, &second, &year,
                  &extra) != 7) {
    return value;
  }
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(month) != kMonths[i]) continue;
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d", year, i + 1, day, hour, minute, second);
    return iso;
  }
  return value;
}

std::string LibraryKey(std::string_view key) {
  if (key.substr(0, sizeof kDublinCorePrefix - 1) == kDublinCorePrefix) key.remove_prefix(sizeof kDublinCorePrefix - 1);
  return std::string(key);
}

// At <metadata>: its entries, up to its end.
void ReadMetadata(XmlReader& reader, FieldMap* metadata) {
  const int depth = reader.depth();
  std::size_t entries = 0;
  while (reader.Next() && !(reader.kind() == XmlReader::Node::kEnd && reader.depth() == depth)) {
    if (reader.kind() != XmlReader::Node::kStart) continue;
    if (reader.name() != "m" || ++entries > kMaxEntries) {
      reader.SkipSubtree();
      continue;
    }
    const std::string key = LibraryKey(reader.Attribute("key"));
    (*metadata)[key].push_back(reader.ReadText(kMaxValueBytes));
  }
}

// The root's children: the metadata, the history's last save, the
// sections' text. False when the root is not AbiWord's or the file is
// damaged.
bool ReadDocument(XmlReader& reader, FieldMap* metadata, TextSink& sink) {
  while (reader.Next() && reader.kind() != XmlReader::Node::kStart) {
  }
  if (reader.kind() != XmlReader::Node::kStart || reader.name() != kRoot) return false;
  bool metadataRead = false;
  while (reader.Next()) {
    if (metadataRead && (!sink.Wanted() || sink.Full())) break;
    if (reader.kind() != XmlReader::Node::kStart || reader.depth() != 1) continue;
    if (reader.name() == "metadata") {
      ReadMetadata(reader, metadata);
      metadataRead = true;
    } else if (reader.name() == "section" && sink.Wanted()) {
      zoltce_plugin::WalkText(reader, kSectionRules, sink);
    } else {
      if (reader.name() == "history") (*metadata)["history@last-saved"].push_back(reader.Attribute("last-saved"));
      reader.SkipSubtree();
    }
  }
  return !reader.Failed();
}

void StoreMetadata(FieldMap& metadata, Json::Value& out) {
  for (const char* key : kDateKeys) {
    const auto dates = metadata.find(key);
    if (dates == metadata.end()) continue;
    for (std::string& date : dates->second) date = IsoDate(std::string(zoltce_plugin::TrimBlanks(date)));
  }
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(metadata),
                             {kFirstFields, zoltce_plugin::DublinCoreFields(), kOwnFields}, out);
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const std::size_t limit = zoltce_plugin::TextLimit(cfg);
  std::unique_ptr<zoltce_plugin::GzFile> file = zoltce_plugin::GzFile::Open(path, zoltce_plugin::InflateBudget(limit));
  if (!file) {
    ZOLT_LOG("Cannot open document, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const zoltce_plugin::GzFile* input = file.get();
  const std::unique_ptr<XmlReader> reader =
      XmlReader::Open(zoltce_plugin::SkipKnownDoctype(std::move(file), kRoot), path);
  if (!reader) {
    ZOLT_LOG("Cannot parse document, path=%s", path.c_str());
    return false;
  }
  FieldMap metadata;
  TextSink sink(limit);
  const bool ok = ReadDocument(*reader, &metadata, sink);
  StoreMetadata(metadata, out);
  sink.Store(out);
  // Running out of budget is stopping early, not damage.
  if (input->BudgetSpent()) {
    ZOLT_LOG("Read budget spent, path=%s", path.c_str());
    zoltce_plugin::SayReadInPart(zoltce_plugin::kBoundReached);
    return true;
  }
  if (!ok) ZOLT_LOG("Not an AbiWord document or a damaged one, path=%s", path.c_str());
  return ok;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("abiword", Extract, out, path, cfg);
}
