// OpenDocument: properties in meta.xml, the text in content.xml below
// office:body, whose one child names the kind of document (text,
// spreadsheet, presentation, drawing, chart; a database has no text). A
// formula's content is MathML, whose annotation holds it as typed. A flat
// XML document is one office:document holding office:meta and office:body.

#include <initializer_list>
#include <string>
#include <string_view>

#include "office/formats.h"
#include "office/properties.h"
#include "support/dublin_core.h"
#include "support/text_walk.h"
#include "support/xml_reader.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_office {

namespace {

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldMap;
using zoltce_plugin::FieldRow;
using zoltce_plugin::WalkRules;
using zoltce_plugin::WalkText;
using zoltce_plugin::XmlReader;

// dc:creator is who saved the document last; its author is the initial
// creator, when the producer wrote one. As in OOXML, the subject is a
// description, and the description also the comment. dc:date is the last
// save.
const FieldRow kMetaFirstFields[] = {
    {"initial-creator", CE::MD_AUTHORS, FieldKind::kString},
    {"subject", CE::MD_DESCRIPTION, FieldKind::kString},
};

const FieldRow kMetaFields[] = {
    {"creator", CE::MD_CONTRIBUTORS, FieldKind::kString},
    {"description", CE::MD_COMMENT, FieldKind::kString},
    {"keyword", CE::MD_KEYWORDS, FieldKind::kList},
    {"creation-date", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"date", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
    {"generator", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {"document-statistic@page-count", CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
};

// Tracked deletions, comments, declarations, forms and speaker notes are
// not the document's own text; footnotes would cut into the sentence that
// cites them.
const std::initializer_list<std::string_view> kSkipped = {
    "tracked-changes", "annotation", "note", "sequence-decls", "variable-decls", "user-field-decls", "forms", "notes",
};

const WalkRules kDocumentRules = {
    {},
    kSkipped,
    {},
    {{"tab", '\t'}, {"line-break", '\n'}, {"s", ' '}},
    {{"p", '\n'}, {"h", '\n'}, {"list-item", '\n'}, {"table-cell", '\t'}, {"table-row", '\n'}, {"page", '\n'},
     {"frame", '\n'}},
    true,
};

// A spreadsheet's text starts each sheet with its name; a cell's paragraphs
// stay on its line.
const WalkRules kSpreadsheetRules = {
    {},
    kSkipped,
    {"table"},
    {{"tab", '\t'}, {"line-break", ' '}, {"s", ' '}},
    {{"p", ' '}, {"h", ' '}, {"table-cell", '\t'}, {"table-row", '\n'}, {"table", '\n'}},
    true,
};

const WalkRules kFormulaRules = {{"annotation"}, {}, {}, {}, {}, true};

void StoreMetaFields(const FieldMap& meta, Json::Value& out) {
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(meta),
                             {kMetaFirstFields, zoltce_plugin::DublinCoreFields(), kMetaFields}, out);
}

bool StoreMeta(const Extraction& job) {
  // office:document-meta > office:meta > the fields
  return StoreProperties(job.zip, "meta.xml", 2, {kMetaFirstFields, zoltce_plugin::DublinCoreFields(), kMetaFields},
                         job.out);
}

// At office:body: walks its child (office:text, office:spreadsheet, ...).
// A database's body holds the definitions of its forms and queries.
void WalkBody(XmlReader& reader, zoltce_plugin::TextSink& sink) {
  while (reader.Next() && reader.kind() != XmlReader::Node::kStart) {
  }
  if (reader.kind() != XmlReader::Node::kStart || reader.name() == "database") return;
  WalkText(reader, reader.name() == "spreadsheet" ? kSpreadsheetRules : kDocumentRules, sink);
}

// Reads the children of the root: the meta (of a flat document) into
// `meta`, the body's text into the sink; or a formula's MathML root.
bool ReadContent(XmlReader& reader, FieldMap* meta, zoltce_plugin::TextSink& sink) {
  while (reader.Next()) {
    if (reader.kind() != XmlReader::Node::kStart) continue;
    if (reader.depth() == 0 && reader.name() == "math") {
      WalkText(reader, kFormulaRules, sink);
      break;
    }
    if (reader.depth() != 1) continue;
    if (reader.name() == "meta") {
      ReadChildProperties(reader, meta);
    } else if (reader.name() == "body") {
      if (sink.Wanted()) WalkBody(reader, sink);
      break;
    } else {
      reader.SkipSubtree();
    }
  }
  return !reader.Failed();
}

bool WalkContent(const Extraction& job) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(job.zip, "content.xml");
  if (!reader) return false;
  FieldMap ignored;
  return ReadContent(*reader, &ignored, job.sink);
}

}  // namespace

bool IsOdf(const zoltce_plugin::ZipArchive& zip) { return zip.Has("content.xml") || zip.Has("meta.xml"); }

bool ExtractOdf(const Extraction& job) {
  bool ok = StoreMeta(job);
  if (job.sink.Wanted()) ok = WalkContent(job) && ok;
  return ok;
}

bool ReadFlatOdf(XmlReader& reader, Json::Value& out, zoltce_plugin::TextSink& sink) {
  while (reader.Next() && reader.kind() != XmlReader::Node::kStart) {
  }
  if (reader.kind() != XmlReader::Node::kStart || reader.name() != "document") return false;
  FieldMap meta;
  const bool ok = ReadContent(reader, &meta, sink);
  StoreMetaFields(meta, out);
  return ok;
}

}  // namespace zoltce_office
