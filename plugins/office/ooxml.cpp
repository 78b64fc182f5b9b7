// Office Open XML: the package's relationships lead to the main part and the
// core and extended properties; the main part's root element tells a word
// processing document, a workbook and a presentation apart.

#include <string>
#include <string_view>
#include <vector>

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
using zoltce_plugin::FieldRow;
using zoltce_plugin::WalkRules;
using zoltce_plugin::WalkText;
using zoltce_plugin::XmlReader;

// Relationship attributes live in a namespace whose URI ends so, in the
// transitional and in the strict form alike.
const char kRelationshipNs[] = "relationships";

// The core properties: Dublin Core, where the subject is the document's
// description, ahead of its description; the description is also the
// comment an office suite shows.
const FieldRow kCoreFirstFields[] = {
    {"subject", CE::MD_DESCRIPTION, FieldKind::kString},
};

const FieldRow kCoreFields[] = {
    {"lastModifiedBy", CE::MD_CONTRIBUTORS, FieldKind::kString},
    {"description", CE::MD_COMMENT, FieldKind::kString},
    {"keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"version", CE::MD_VERSION, FieldKind::kString},
    {"created", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"modified", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
};

const FieldRow kAppFields[] = {
    {"Pages", CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
    {"Slides", CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
    {"Company", CE::MD_ORGANIZATIONS, FieldKind::kString},
    {"Application", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
};

// Field codes, deleted revisions, formatting and the fallback copy of
// alternate content carry no text of the document (or a second copy).
const WalkRules kWordRules = {
    {"t"},
    {"pPr", "rPr", "sectPr", "instrText", "delText", "delInstrText", "del", "moveFrom", "Fallback"},
    {},
    {{"tab", '\t'}, {"br", '\n'}, {"cr", '\n'}},
    {{"p", '\n'}, {"tc", '\t'}, {"tr", '\n'}},
    false,
};

const WalkRules kSlideRules = {
    {"t"},
    {"Fallback"},
    {},
    {{"br", '\n'}},
    {{"p", '\n'}, {"tc", '\t'}, {"tr", '\n'}},
    false,
};

// A rich shared string: its runs' text, without the phonetic guide.
const WalkRules kSharedStringRules = {{"t"}, {"rPh"}, {}, {}, {}, false};

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // part name, resolved against the source part
};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string DirectoryOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string RelationshipsPartOf(const std::string& part) {
  const std::string dir = DirectoryOf(part);
  return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

// The relationships of `part` ("" for the package's own). A missing
// relationships part is no error: the defaults apply.
bool ReadRelationships(ZipArchive& zip, const std::string& part, std::vector<Relationship>* relationships) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, RelationshipsPartOf(part));
  if (!reader) return true;
  while (reader->Next()) {
    if (reader->kind() != XmlReader::Node::kStart || reader->name() != "Relationship") continue;
    if (reader->Attribute("TargetMode") == "External") continue;
    relationships->push_back(
        {reader->Attribute("Id"), reader->Attribute("Type"), ResolveTarget(part, reader->Attribute("Target"))});
  }
  return !reader->Failed();
}

std::string TargetOfType(const std::vector<Relationship>& relationships, std::string_view typeEnding,
                         const std::string& fallback) {
  for (const Relationship& relationship : relationships) {
    if (EndsWith(relationship.type, typeEnding)) return relationship.target;
  }
  return fallback;
}

std::string TargetOfId(const std::vector<Relationship>& relationships, const std::string& id) {
  for (const Relationship& relationship : relationships) {
    if (relationship.id == id) return relationship.target;
  }
  return std::string();
}

// Opens a part and moves to its root element.
std::unique_ptr<XmlReader> OpenAtRoot(ZipArchive& zip, const std::string& part) {
  std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, part);
  if (!reader) return nullptr;
  while (reader->Next()) {
    if (reader->kind() == XmlReader::Node::kStart) return reader;
  }
  return nullptr;
}

// Walks a part from its root; false when it is missing or damaged.
bool WalkPart(ZipArchive& zip, const std::string& part, const WalkRules& rules, zoltce_plugin::TextSink& sink) {
  const std::unique_ptr<XmlReader> reader = OpenAtRoot(zip, part);
  if (!reader) return false;
  WalkText(*reader, rules, sink);
  return !reader->Failed();
}

// Shared strings up to `maxBytes` in all: the sheets' text cannot use more,
// and a table of millions of strings is not held whole.
bool ReadSharedStrings(ZipArchive& zip, const std::string& part, std::size_t maxBytes,
                       std::vector<std::string>* strings) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, part);
  if (!reader) return true;
  std::size_t total = 0;
  while (total < maxBytes && reader->Next()) {
    if (reader->kind() != XmlReader::Node::kStart || reader->name() != "si") continue;
    zoltce_plugin::TextSink item(maxBytes - total);
    WalkText(*reader, kSharedStringRules, item);
    total += item.Text().size();
    strings->push_back(item.Text());
  }
  return !reader->Failed();
}

std::string CellText(const std::string& type, const std::string& value, const std::vector<std::string>& shared) {
  if (type != "s") return value;
  if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return "";
  const std::size_t index = std::stoul(value);
  return index < shared.size() ? shared[index] : std::string();
}

// Cells as tab-separated values, rows as lines; formulas are left out, their
// cached values are taken.
bool WalkSheet(ZipArchive& zip, const std::string& part, const std::vector<std::string>& shared,
               zoltce_plugin::TextSink& sink) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, part);
  if (!reader) return false;
  const std::size_t kMaxCellBytes = 64 * 1024;
  std::string type, value;
  while (!sink.Full() && reader->Next()) {
    const std::string_view name = reader->name();
    if (reader->kind() == XmlReader::Node::kStart) {
      if (name == "c") {
        type = reader->Attribute("t");
        value.clear();
      } else if (name == "v" || name == "is") {
        value = reader->ReadText(kMaxCellBytes);
      } else if (name == "f") {
        reader->SkipSubtree();
      }
    } else if (reader->kind() == XmlReader::Node::kEnd) {
      if (name == "c") {
        sink.Append(CellText(type, value, shared));
        sink.Separate('\t');
      } else if (name == "row") {
        sink.Separate('\n');
      }
    }
  }
  return !reader->Failed();
}

bool ExtractWorkbook(const Extraction& job, const std::string& part, XmlReader& workbook) {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  while (workbook.Next()) {
    if (workbook.kind() == XmlReader::Node::kStart && workbook.name() == "sheet") {
      sheets.emplace_back(workbook.Attribute("name"), workbook.Attribute("id", kRelationshipNs));
    }
  }
  bool ok = !workbook.Failed();
  if (!job.sink.Wanted()) return ok;
  std::vector<Relationship> relationships;
  ok = ReadRelationships(job.zip, part, &relationships) && ok;
  std::vector<std::string> shared;
  const std::string sharedPart = TargetOfType(relationships, "/sharedStrings", DirectoryOf(part) + "sharedStrings.xml");
  ok = ReadSharedStrings(job.zip, sharedPart, job.textLimit, &shared) && ok;
  for (const auto& sheet : sheets) {
    if (job.sink.Full()) break;
    job.sink.Append(sheet.first);
    job.sink.Separate('\n');
    const std::string sheetPart = TargetOfId(relationships, sheet.second);
    if (!sheetPart.empty()) ok = WalkSheet(job.zip, sheetPart, shared, job.sink) && ok;
    job.sink.Separate('\n');
  }
  return ok;
}

bool ExtractPresentation(const Extraction& job, const std::string& part, XmlReader& presentation) {
  std::vector<std::string> slideIds;
  while (presentation.Next()) {
    if (presentation.kind() == XmlReader::Node::kStart && presentation.name() == "sldId") {
      slideIds.push_back(presentation.Attribute("id", kRelationshipNs));
    }
  }
  bool ok = !presentation.Failed();
  if (ok && !job.out.isMember(CE::MD_NUMBER_OF_PAGES)) {
    job.out[CE::MD_NUMBER_OF_PAGES] = Json::Int64(slideIds.size());
  }
  if (!job.sink.Wanted()) return ok;
  std::vector<Relationship> relationships;
  ok = ReadRelationships(job.zip, part, &relationships) && ok;
  for (const std::string& id : slideIds) {
    if (job.sink.Full()) break;
    const std::string slidePart = TargetOfId(relationships, id);
    if (!slidePart.empty()) ok = WalkPart(job.zip, slidePart, kSlideRules, job.sink) && ok;
    job.sink.Separate('\n');
  }
  return ok;
}

bool ExtractMainPart(const Extraction& job, const std::string& part) {
  const std::unique_ptr<XmlReader> reader = OpenAtRoot(job.zip, part);
  if (!reader) return false;
  const std::string root(reader->name());
  if (root == "document") {
    WalkText(*reader, kWordRules, job.sink);
    return !reader->Failed();
  }
  if (root == "workbook") return ExtractWorkbook(job, part, *reader);
  if (root == "presentation") return ExtractPresentation(job, part, *reader);
  return false;
}

std::string DefaultMainPart(const ZipArchive& zip) {
  for (const char* part : {"word/document.xml", "xl/workbook.xml", "ppt/presentation.xml"}) {
    if (zip.Has(part)) return part;
  }
  return std::string();
}

}  // namespace

// Joins a relative target to the source part's folder, folding "." and "..".
std::string ResolveTarget(const std::string& sourcePart, const std::string& target) {
  const std::string joined = !target.empty() && target[0] == '/' ? target : DirectoryOf(sourcePart) + target;
  std::vector<std::string> segments;
  std::size_t begin = 0;
  while (begin <= joined.size()) {
    std::size_t end = joined.find('/', begin);
    if (end == std::string::npos) end = joined.size();
    const std::string segment = joined.substr(begin, end - begin);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    begin = end + 1;
  }
  std::string resolved;
  for (const std::string& segment : segments) resolved += (resolved.empty() ? "" : "/") + segment;
  return resolved;
}

bool IsOoxml(const ZipArchive& zip) { return zip.Has("[Content_Types].xml"); }

bool ExtractOoxml(const Extraction& job) {
  std::vector<Relationship> relationships;
  bool ok = ReadRelationships(job.zip, "", &relationships);
  const std::string core = TargetOfType(relationships, "/core-properties", "docProps/core.xml");
  ok = StoreProperties(job.zip, core, 1, {kCoreFirstFields, zoltce_plugin::DublinCoreFields(), kCoreFields}, job.out) &&
       ok;
  // A fixed-layout document (XPS) shares the package and its core
  // properties; its pages are its own.
  const std::string sequence = TargetOfType(relationships, "/fixedrepresentation", "");
  if (!sequence.empty()) return ExtractXps(job, sequence) && ok;
  const std::string main = TargetOfType(relationships, "/officeDocument", DefaultMainPart(job.zip));
  if (main.empty()) return false;
  const std::string app = TargetOfType(relationships, "/extended-properties", "docProps/app.xml");
  ok = StoreProperties(job.zip, app, 1, {kAppFields}, job.out) && ok;
  return ExtractMainPart(job, main) && ok;
}

}  // namespace zoltce_office
