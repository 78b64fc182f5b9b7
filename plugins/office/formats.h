#ifndef ZOLTCE_PLUGINS_OFFICE_FORMATS_H_
#define ZOLTCE_PLUGINS_OFFICE_FORMATS_H_

// The two package families: Office Open XML (docx, xlsx, pptx and their
// macro-enabled forms) and OpenDocument (odt, ods, odp). Each is told by its
// parts, not by the file's extension.

#include <cstddef>

#include <json/value.h>

#include "support/zip_archive.h"
#include "support/text_sink.h"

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

}  // namespace zoltce_office

#endif  // ZOLTCE_PLUGINS_OFFICE_FORMATS_H_
