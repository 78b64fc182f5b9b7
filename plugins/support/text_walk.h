#ifndef ZOLTCE_PLUGINS_SUPPORT_TEXT_WALK_H_
#define ZOLTCE_PLUGINS_SUPPORT_TEXT_WALK_H_

// The text of a document part, taken by a table of rules: which elements
// hold text, which to skip whole, and which break words, cells or lines.
// The walk stops as soon as the sink is full, so the rest of the part is
// never inflated.

#include <initializer_list>
#include <string_view>

#include "support/xml_reader.h"
#include "support/text_sink.h"

namespace zoltce_plugin {

struct Separator {
  std::string_view element;  // local name
  char separator;            // ' ', '\t' or '\n'
};

struct WalkRules {
  // Text is taken only inside these elements; empty: all text of the part.
  std::initializer_list<std::string_view> textIn;
  // Elements skipped with everything inside them.
  std::initializer_list<std::string_view> skip;
  // Elements whose "name" attribute is text on a line of its own (the name
  // of a sheet).
  std::initializer_list<std::string_view> named;
  // Separators owed where such an element starts, and where one ends.
  std::initializer_list<Separator> atStart;
  std::initializer_list<Separator> atEnd;
  // Runs of blanks become one space (formats whose markup says so); else
  // text is kept as it stands.
  bool collapseBlanks;
};

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names);

// Walks from the start element the reader is at to its end, or until the
// sink is full.
void WalkText(XmlReader& reader, const WalkRules& rules, TextSink& sink);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_TEXT_WALK_H_
