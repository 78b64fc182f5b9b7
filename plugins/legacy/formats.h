#ifndef ZOLTCE_PLUGINS_LEGACY_FORMATS_H_
#define ZOLTCE_PLUGINS_LEGACY_FORMATS_H_

// The body text of the three document kinds, each told by its main stream,
// and the summary property sets they all carry.

#include <gsf/gsf.h>
#include <json/value.h>

#include "support/text_sink.h"

namespace zoltce_legacy {

enum class Body {
  kRead,       // the text was read, up to the sink's limit
  kEncrypted,  // the main stream is encrypted: no text without the password
  kDamaged,    // the main stream ended early or contradicts itself
};

// Word: the main document's text by its piece table (WordDocument and the
// 0Table or 1Table stream).
Body ReadWordText(GsfInfile* ole, zoltce_plugin::TextSink& sink);
// Excel: the text cells of the workbook stream (Workbook for BIFF8, Book
// for Excel 5/95).
Body ReadExcelText(GsfInfile* ole, zoltce_plugin::TextSink& sink);
// PowerPoint: the slides' and notes' text of the PowerPoint Document stream.
Body ReadPowerPointText(GsfInfile* ole, zoltce_plugin::TextSink& sink);

// Stores the fields of the SummaryInformation and DocumentSummaryInformation
// streams, where they are; true when the summary says the document is
// protected by a password.
bool StoreSummaries(GsfInfile* ole, Json::Value& out);

}  // namespace zoltce_legacy

#endif  // ZOLTCE_PLUGINS_LEGACY_FORMATS_H_
