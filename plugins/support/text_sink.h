#ifndef ZOLTCE_PLUGINS_SUPPORT_TEXT_SINK_H_
#define ZOLTCE_PLUGINS_SUPPORT_TEXT_SINK_H_

// The text of a document, collected up to a byte limit. Extractors append
// as they walk the document and stop walking once the sink is full, so a
// document of thousands of pages costs only the part that fits.

#include <cstddef>
#include <string>
#include <string_view>

#include <json/value.h>

namespace zoltce_plugin {

// Default and largest size of "ZOLTMDTextContent", in bytes of UTF-8.
constexpr std::size_t kDefaultTextLimit = 1 << 20;
constexpr std::size_t kMaxTextLimit = 16 << 20;

// The caller's option "text_limit" (a non-negative integer, bytes; 0 asks
// for no text at all), clamped to kMaxTextLimit; kDefaultTextLimit when the
// option is absent or not such a number.
std::size_t TextLimit(const Json::Value& cfg);

class TextSink {
 public:
  explicit TextSink(std::size_t limit);

  // Appends text as it stands (invalid UTF-8 becomes U+FFFD). Once the limit
  // is reached the rest is dropped, on a character boundary, and Full()
  // turns true.
  void Append(std::string_view text);
  // Appends the words of `text`: runs of blanks and line ends become one
  // space, as in rendered markup.
  void AppendWords(std::string_view text);
  // Ends a word (' '), a cell ('\t') or a line ('\n'). Separators are written
  // only between pieces of text, never two in a row: the strongest one asked
  // for since the last text wins.
  void Separate(char separator);

  bool Full() const { return full_; }
  bool Wanted() const { return limit_ > 0; }
  const std::string& Text() const { return text_; }

  // Stores the text as "ZOLTMDTextContent" when there is any.
  void Store(Json::Value& out) const;

 private:
  void FlushSeparator();

  std::string text_;
  std::size_t limit_;
  bool full_;
  char pending_;  // separator owed before the next text, or 0
};

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_TEXT_SINK_H_
