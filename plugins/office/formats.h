#ifndef ZOLTCE_PLUGINS_OFFICE_FORMATS_H_
#define ZOLTCE_PLUGINS_OFFICE_FORMATS_H_

// The two package families: Office Open XML (documents, workbooks and
// presentations, their templates and macro-enabled forms, and the XPS
// fixed-layout documents that share its packaging) and OpenDocument (every
// kind and its templates, also as flat XML). Each is told by its
// parts, not by the file's extension.

#include <cstddef>
#include <string>

#include <json/value.h>

#include "support/text_sink.h"
#include "support/xml_reader.h"
#include "support/zip_archive.h"

namespace zoltce_office {

using zoltce_plugin::ZipArchive;

struct Extraction {
  ZipArchive& zip;
  Json::Value& out;
  zoltce_plugin::TextSink& sink;
  std::size_t textLimit;
};

bool IsOoxml(const ZipArchive& zip);
bool IsOdf(const ZipArchive& zip);

// Store the properties and collect the text. False when the package is not
// a document of the family or one of its parts is damaged; what was found
// until then stays in `out` and the sink.
bool ExtractOoxml(const Extraction& job);
bool ExtractOdf(const Extraction& job);

// The pages of an XPS or OpenXPS package from its fixed document sequence
// part: their count and the text of their glyph runs.
bool ExtractXps(const Extraction& job, const std::string& sequence);

// A relationship's or reference's target as a part name: joined to the
// folder of `sourcePart` unless absolute, "." and ".." folded.
std::string ResolveTarget(const std::string& sourcePart, const std::string& target);

// A flat XML OpenDocument file, from its start: false when its root is not
// office:document or it is damaged.
bool ReadFlatOdf(zoltce_plugin::XmlReader& reader, Json::Value& out, zoltce_plugin::TextSink& sink);

}  // namespace zoltce_office

#endif  // ZOLTCE_PLUGINS_OFFICE_FORMATS_H_
