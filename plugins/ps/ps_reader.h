#ifndef ZOLTCE_PLUGINS_PS_PS_READER_H_
#define ZOLTCE_PLUGINS_PS_PS_READER_H_

// PostScript as a document: its structuring comments (the header's, with
// "(atend)" values taken from the trailer) and the strings its show
// operators paint, without running the program.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/fields.h"
#include "support/text_sink.h"

namespace zoltce_ps {

// A comment line longer than this is no structuring comment anyone wrote;
// its rest is skipped.
constexpr std::size_t kMaxCommentLine = 4096;
// One string literal kept for the text; longer ones (image data, fonts) are
// read past.
constexpr std::size_t kMaxStringBytes = 64 * 1024;
// The leading bytes that tell PostScript, or a DOS EPS binary header.
constexpr std::size_t kProbeBytes = 30;

// Where the PostScript is within a file: all of it, or the section a DOS EPS
// binary header points at.
struct Section {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// From the first bytes of a file of `fileSize` bytes; false when it is no
// PostScript (or its header points outside the file).
bool LocatePostScript(std::string_view head, std::uint64_t fileSize, Section* section);

// The structuring comments by name ("Title", "Pages" ...), values as UTF-8
// text: parenthesised strings decoded and joined, dates in ISO 8601 where
// they can be read. `trailer` is the end of the program (or empty when
// `body` holds all of it).
void ReadComments(std::string_view body, std::string_view trailer, zoltce_plugin::FieldMap* comments);

// The strings shown by show, ashow, widthshow, awidthshow, kshow, xshow,
// yshow and xyshow, a space between them, a line between pages.
void ReadShownText(std::string_view body, zoltce_plugin::TextSink& sink);

// A structuring comment's date ("D:20240305143000", "Tue Mar  5 14:30:00
// 2024", "(3/5/24) (2:30 PM)"), as ISO 8601; "" when it is none of these.
std::string NormalizeDate(std::string_view text);

}  // namespace zoltce_ps

#endif  // ZOLTCE_PLUGINS_PS_PS_READER_H_
