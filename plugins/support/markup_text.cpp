/*
 * Turns markup into plain text by running libxml2's event parser over a byte source. Run creates
 * the parser context and starts the parse; the parser then pulls bytes through OnRead and reports
 * elements and text, which end up in Start, End and Text. These share the stack of open elements
 * and the hidden and preformatted counters, which decide whether and how text reaches the sink. An
 * optional listener is told of the same events, and Stop can end the parse from within one of
 * them.
 */
#include "support/markup_text.h"

#include <cstring>

#include <libxml/HTMLparser.h>

namespace zoltce_plugin {

namespace {

// Elements whose content is not shown. <head> holds the title, which a
// listener takes as a property.
const std::string_view kHiddenElements[] = {"head", "script", "style", "template", "noscript", "iframe"};

struct Break {
  std::string_view element;
  char before;  // separator owed where it starts, or 0
  char after;   // where it ends, or 0
};

// Elements not listed, such as <span>, owe no separator, so inline markup does not split the text
// around it.
const Break kHtmlBreaks[] = {
    {"br", '\n', 0},          {"hr", '\n', '\n'},      {"p", '\n', '\n'},         {"div", '\n', '\n'},
    {"h1", '\n', '\n'},       {"h2", '\n', '\n'},      {"h3", '\n', '\n'},        {"h4", '\n', '\n'},
    {"h5", '\n', '\n'},       {"h6", '\n', '\n'},      {"li", '\n', '\n'},        {"dt", '\n', '\n'},
    {"dd", '\n', '\n'},       {"tr", '\n', '\n'},      {"td", 0, '\t'},           {"th", 0, '\t'},
    {"pre", '\n', '\n'},      {"blockquote", '\n', '\n'}, {"section", '\n', '\n'}, {"article", '\n', '\n'},
    {"header", '\n', '\n'},   {"footer", '\n', '\n'},  {"nav", '\n', '\n'},       {"aside", '\n', '\n'},
    {"main", '\n', '\n'},     {"figure", '\n', '\n'},  {"figcaption", '\n', '\n'}, {"address", '\n', '\n'},
    {"table", '\n', '\n'},    {"caption", '\n', '\n'}, {"ul", '\n', '\n'},        {"ol", '\n', '\n'},
    {"dl", '\n', '\n'},       {"form", '\n', '\n'},    {"fieldset", '\n', '\n'},  {"option", '\n', '\n'},
    {"details", '\n', '\n'},  {"summary", '\n', '\n'}, {"body", '\n', '\n'},
};

// A string_view built from a null pointer is undefined, so null becomes an empty view.
std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// Element and attribute names without their prefix, in lower case: HTML
// knows no case, and XHTML is written in lower case anyway.
std::string LocalName(const xmlChar* qualified) {
  std::string_view name = View(qualified);
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  std::string lower(name);
  // Only ASCII letters change, whatever the locale, so the bytes of UTF-8 names stay intact:
  // "svg:Title" gives "title".
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

bool IsHidden(std::string_view name) {
  for (std::string_view hidden : kHiddenElements) {
    if (hidden == name) return true;
  }
  return false;
}

const Break* BreakOf(std::string_view name) {
  for (const Break& entry : kHtmlBreaks) {
    if (entry.element == name) return &entry;
  }
  return nullptr;
}

// Takes the place of libxml2's default handlers, which would print to stderr.
void IgnoreMessage(void*, const char*, ...) {}

}  // namespace

std::string_view MarkupAttribute(const xmlChar** attributes, std::string_view wanted) {
  // The array runs name, value, name, value and ends with a null name; it is null itself for an
  // element without attributes. An HTML attribute written without a value has a null one and is
  // passed over. The returned view points into the parser's memory, so copy it to keep it beyond
  // the callback.
  for (const xmlChar** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (LocalName(a[0]) == wanted && a[1] != nullptr) return View(a[1]);
  }
  return std::string_view();
}

MarkupText::MarkupText(MarkupDialect dialect, TextSink& sink, MarkupListener* listener)
    : dialect_(dialect), sink_(sink), listener_(listener) {}

MarkupText::~MarkupText() { Free(); }

bool MarkupText::Create() {
  xmlSAXHandler sax;
  // Handlers left null are not called, so no tree is built and no entity declaration is recorded.
  // The zeroed `initialized` field also keeps the XML parser on the startElement and endElement
  // pair set below.
  std::memset(&sax, 0, sizeof(sax));
  sax.startElement = OnStart;
  sax.endElement = OnEnd;
  sax.characters = OnText;
  sax.cdataBlock = OnText;
  // Blanks the parser deems ignorable may still part two words, so they count as text.
  sax.ignorableWhitespace = OnText;
  sax.warning = IgnoreMessage;
  sax.error = IgnoreMessage;
  sax.fatalError = IgnoreMessage;
  context_ = dialect_ == MarkupDialect::kHtml ? htmlNewParserCtxt() : xmlNewParserCtxt();
  if (context_ == nullptr) return false;
  *context_->sax = sax;
  // The parser hands this pointer to the handlers as their first argument; by default it would be
  // the parser context, not this object.
  context_->userData = this;
  return true;
}

// Does nothing when no context was created, so the destructor may call it in either case.
void MarkupText::Free() {
  if (context_ == nullptr) return;
  if (dialect_ == MarkupDialect::kHtml) {
    htmlFreeParserCtxt(context_);
  } else {
    xmlFreeParserCtxt(context_);
  }
  context_ = nullptr;
}

// The input, until the parse is stopped. A damaged source ends the input as
// its end does: what came before stands.
int MarkupText::OnRead(void* context, char* buffer, int size) {
  MarkupText& walk = Of(context);
  if (walk.stopped_ || size <= 0) return 0;
  const int got = walk.input_->Read(buffer, size);
  return got < 0 ? 0 : got;
}

bool MarkupText::Run(ByteSource& input, const char* url, const char* encoding) {
  input_ = &input;
  xmlInitParser();
  if (!Create()) return false;
  // A caller's encoding wins over a declared one: with "UTF-8" given, a <meta charset> naming
  // another set is ignored.
  const int ignoreDeclared = encoding != nullptr ? HTML_PARSE_IGNORE_ENC : 0;
  // The handler builds no document; should the parser make one, it is ours.
  const xmlDocPtr document =
      dialect_ == MarkupDialect::kHtml
          ? htmlCtxtReadIO(context_, OnRead, nullptr, this, url, encoding,
                           HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                               ignoreDeclared)
          : xmlCtxtReadIO(context_, OnRead, nullptr, this, url, encoding,
                          XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                              (encoding != nullptr ? XML_PARSE_IGNORE_ENC : 0));
  if (document != nullptr) xmlFreeDoc(document);
  // The result tells whether a root element was seen, not whether the parse went well: damaged or
  // stopped input still counts as markup.
  return sawRoot_;
}

void MarkupText::Stop() {
  // The flag makes OnRead report the end of input, so the source is not read again even if the
  // parser asks for more.
  stopped_ = true;
  xmlStopParser(context_);
}

void MarkupText::Start(const xmlChar* qualified, const xmlChar** attributes) {
  // Checked before the push, so open_ never grows beyond kMaxDepth entries.
  if (open_.size() >= kMaxDepth) return Stop();
  const std::string name = LocalName(qualified);
  if (!sawRoot_) {
    sawRoot_ = true;
    htmlRules_ = name == "html";
    // For the root element the listener gets OnRoot first and then OnStart as well.
    if (listener_ != nullptr) listener_->OnRoot(name, attributes);
  }
  // Hiding applies only under an <html> root; a <style> element in other XML is shown as text.
  Open open{IsHidden(name) && htmlRules_, htmlRules_ && name == "pre", 0};
  if (htmlRules_) {
    if (name == "body") inBody_ = true;
    if (const Break* entry = BreakOf(name)) {
      if (entry->before != 0) sink_.Separate(entry->before);
      open.after = entry->after;
    }
  } else {
    // Other XML has no known layout, so a blank is asked for on both sides of an element to keep
    // neighbouring values apart.
    sink_.Separate(' ');
    open.after = ' ';
  }
  // Counters rather than flags, since hidden elements nest: <script> in <head> goes from 1 to 2
  // and back to 1, and text stays hidden until <head> closes.
  hidden_ += open.hidden ? 1 : 0;
  pre_ += open.pre ? 1 : 0;
  open_.push_back(open);
  if (listener_ != nullptr) listener_->OnStart(*this, name, attributes);
}

void MarkupText::End() {
  // An end without an open element has nothing to undo, and back() on an empty stack would be
  // undefined.
  if (open_.empty()) return;
  const Open open = open_.back();
  open_.pop_back();
  hidden_ -= open.hidden ? 1 : 0;
  pre_ -= open.pre ? 1 : 0;
  if (listener_ != nullptr) listener_->OnEnd();
  // The separator comes from the stack entry, so no name is needed here, and it follows the
  // listener's OnEnd.
  if (open.after != 0) sink_.Separate(open.after);
}

void MarkupText::Text(std::string_view text) {
  // The listener comes before the hidden test, so it also receives text the sink does not, such as
  // a <title> within <head>.
  if (listener_ != nullptr) listener_->OnText(text);
  if (hidden_ > 0 || !sink_.Wanted()) return;
  if (pre_ > 0) {
    sink_.Append(text);
  } else {
    sink_.AppendWords(text);
  }
  // Reached only when text was wanted; a sink that wants none lets the parse run on for the
  // listener.
  if (sink_.Full()) Stop();
}

}  // namespace zoltce_plugin
