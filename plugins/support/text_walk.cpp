/*
 * Pulls nodes from the reader and turns them into text and separators by the rules given. The
 * depth at entry marks where the walk ends, and a second depth tells whether text is being taken.
 * A full sink ends the loop before another node is read, which leaves the reader inside the
 * element.
 */
#include "support/text_walk.h"

namespace zoltce_plugin {

namespace {

void SeparateFor(std::string_view name, std::initializer_list<Separator> table, TextSink& sink) {
  for (const Separator& entry : table) {
    if (entry.element == name) sink.Separate(entry.separator);
  }
}

}  // namespace

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

void WalkText(XmlReader& reader, const WalkRules& rules, TextSink& sink) {
  const int floor = reader.depth();
  int textDepth = rules.textIn.size() == 0 ? 0 : -1;  // depth of the open text element, or -1
  while (!sink.Full() && reader.Next()) {
    switch (reader.kind()) {
      case XmlReader::Node::kStart:
        // A skipped element shows no end node, so neither of its separators is asked for.
        if (IsOneOf(reader.name(), rules.skip)) {
          reader.SkipSubtree();
          break;
        }
        SeparateFor(reader.name(), rules.atStart, sink);
        if (IsOneOf(reader.name(), rules.named)) {
          sink.Separate('\n');
          sink.Append(reader.Attribute("name"));
          sink.Separate('\n');
        }
        // Only the outermost text element is remembered: with one open at depth 3, another ending
        // at depth 5 does not stop the text.
        if (textDepth < 0 && IsOneOf(reader.name(), rules.textIn)) textDepth = reader.depth();
        break;
      case XmlReader::Node::kEnd:
        // The end of the element the walk began at is consumed, but its atEnd separator is not
        // asked for.
        if (reader.depth() <= floor) return;
        if (textDepth == reader.depth() && rules.textIn.size() != 0) textDepth = -1;
        SeparateFor(reader.name(), rules.atEnd, sink);
        break;
      case XmlReader::Node::kText:
        if (textDepth < 0) break;
        if (rules.collapseBlanks) {
          sink.AppendWords(reader.value());
        } else {
          sink.Append(reader.value());
        }
        break;
    }
  }
}

}  // namespace zoltce_plugin
