// XPS and OpenXPS: the fixed document sequence names the documents, each
// document its pages, and each page carries its text as the UnicodeString
// of its Glyphs elements. The core properties are the package's, read with
// Office Open XML's. Pages are counted from the documents' lists, without
// opening them; page parts are opened only for the text, until the sink is
// full.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "office/formats.h"
#include "support/fields.h"
#include "support/xml_reader.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_office {

namespace {

using zoltce_plugin::XmlReader;

// A sequence names one document in practice; a few hundred are plenty.
constexpr std::size_t kMaxDocuments = 256;
// Page parts remembered for their text; pages past this are still counted.
constexpr std::size_t kMaxPageParts = std::size_t{1} << 16;

// A glyph run whose text starts with "{" is written with a "{}" escape
// before it.
std::string_view Unescaped(std::string_view text) { return text.substr(0, 2) == "{}" ? text.substr(2) : text; }

// The Source of each `element` in `part`, resolved; `*count` counts all of
// them, `*targets` keeps up to `max`.
bool ReadReferences(ZipArchive& zip, const std::string& part, std::string_view element, std::size_t max,
                    std::uint64_t* count, std::vector<std::string>* targets) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, part);
  if (!reader) return false;
  while (reader->Next()) {
    if (reader->kind() != XmlReader::Node::kStart || reader->name() != element) continue;
    ++*count;
    if (targets->size() < max) targets->push_back(ResolveTarget(part, reader->Attribute("Source")));
  }
  return !reader->Failed();
}

bool WalkPage(ZipArchive& zip, const std::string& page, zoltce_plugin::TextSink& sink) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, page);
  if (!reader) return false;
  while (!sink.Full() && reader->Next()) {
    if (reader->kind() != XmlReader::Node::kStart || reader->name() != "Glyphs") continue;
    sink.Append(Unescaped(reader->Attribute("UnicodeString")));
    sink.Separate(' ');
  }
  sink.Separate('\n');
  return !reader->Failed();
}

}  // namespace

bool ExtractXps(const Extraction& job, const std::string& sequence) {
  std::uint64_t documentCount = 0, pageCount = 0;
  std::vector<std::string> documents, pages;
  bool ok = ReadReferences(job.zip, sequence, "DocumentReference", kMaxDocuments, &documentCount, &documents);
  for (const std::string& document : documents) {
    ok = ReadReferences(job.zip, document, "PageContent", kMaxPageParts, &pageCount, &pages) && ok;
  }
  if (ok || pageCount > 0) zoltce_plugin::SetInteger(job.out, CE::MD_NUMBER_OF_PAGES, pageCount);
  for (const std::string& page : pages) {
    if (!job.sink.Wanted() || job.sink.Full()) break;
    ok = WalkPage(job.zip, page, job.sink) && ok;
  }
  return ok;
}

}  // namespace zoltce_office
