#ifndef ZOLTCE_PLUGINS_RTF_RTF_READER_H_
#define ZOLTCE_PLUGINS_RTF_RTF_READER_H_

// A bounded reader of Rich Text Format: groups, control words and text, in
// one pass over the bytes. The body's text goes to a sink; the info group's
// fields (title, author, dates as ISO 8601, page count) to a field map by
// their control words.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/fields.h"
#include "support/text_sink.h"

namespace zoltce_rtf {

// Groups nested deeper are no document's: the file is refused there.
constexpr int kMaxGroupDepth = 512;
// A control word has at most 32 letters and its parameter at most 10
// digits; longer ones are read as text, not buffered.
constexpr std::size_t kMaxControlWordLength = 32;
constexpr std::size_t kMaxParameterDigits = 10;
// An info field longer than this is no title or author.
constexpr std::size_t kMaxInfoBytes = 64 * 1024;

enum class RtfResult { kDone, kNotRtf, kDamaged };

// Reads `rtf` (the file's bytes, as far as they were read); stops early once
// the sink is full and the info group was read.
RtfResult ReadRtf(std::string_view rtf, zoltce_plugin::FieldMap* info, zoltce_plugin::TextSink& sink);

}  // namespace zoltce_rtf

#endif  // ZOLTCE_PLUGINS_RTF_RTF_READER_H_
