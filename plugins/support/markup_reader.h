#ifndef ZOLTCE_PLUGINS_SUPPORT_MARKUP_READER_H_
#define ZOLTCE_PLUGINS_SUPPORT_MARKUP_READER_H_

// HTML, XHTML and other XML made plain: the title, the declared properties
// (<meta> elements, the document's language; for other XML the first title,
// creator, description ... elements) and the visible text, from any byte
// source: a file, a chapter of an e-book, a part of a message.
//
// HTML goes through libxml2's HTML parser, which copes with tag soup; the
// XML family through its XML parser in recovery mode. The input is pulled a
// chunk at a time, only until the text is complete and never more than
// kMaxMarkupInputBytes of it, and no entity a document declares is ever
// expanded or fetched.

#include <cstddef>
#include <string>

#include <json/value.h>

#include "support/byte_source.h"
#include "support/text_sink.h"

namespace zoltce_plugin {

// Markup read from one input at most, whatever the text limit.
constexpr std::size_t kMaxMarkupInputBytes = std::size_t{64} << 20;

enum class MarkupDialect { kHtml, kXml };

struct MarkupResult {
  bool markup = false;       // the input held markup (a root element)
  bool inputFailed = false;  // the input reported damage (-1) before its end
};

// Parses `input`, known as `name`, appending its visible text to `sink`
// and storing its properties in `properties` when that is not null. What
// precedes a damaged or cut part of the input stands. `encoding` names the
// input's character set where the caller knows it better than the markup
// does (a mail part converted to UTF-8 already, whose <meta charset> still
// names the original); null lets the markup say.
MarkupResult ReadMarkup(ByteSource& input, MarkupDialect dialect, const std::string& name, TextSink& sink,
                        Json::Value* properties, const char* encoding = nullptr);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_MARKUP_READER_H_
