#ifndef ZOLTCE_PLUGINS_SUPPORT_MARKUP_TEXT_H_
#define ZOLTCE_PLUGINS_SUPPORT_MARKUP_TEXT_H_

// The visible text of markup, as a browser would show it: HTML through
// libxml2's HTML parser, which copes with tag soup; XHTML and other XML
// through its XML parser in recovery mode, which knows empty elements,
// CDATA sections and the encoding declaration. Both run as SAX parsers that
// pull their input in chunks from a ByteSource: it is read only until the
// text is complete, and text reaches the sink in pieces as it is parsed, so
// a text run of any length costs no more memory than a chunk. (The push
// parsers would not do: the HTML one holds a run of text back until it sees
// the run's end.) The SAX handler leaves entity declarations and external
// subsets unhandled, so no entity a document declares is ever expanded or
// fetched.
//
// A caller that wants more than the text (a page's title and <meta>
// properties) follows the elements through a MarkupListener.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/parser.h>

#include "support/byte_source.h"
#include "support/text_sink.h"

namespace zoltce_plugin {

enum class MarkupDialect { kHtml, kXml };

class MarkupText;

// Element events, in document order. Every element passed to OnStart is
// closed by one OnEnd; OnText sees all text, the hidden too (a <title>).
// Names are local and in lower case.
class MarkupListener {
 public:
  virtual ~MarkupListener() = default;
  virtual void OnRoot(std::string_view name, const xmlChar** attributes) = 0;
  virtual void OnStart(MarkupText& walk, std::string_view name, const xmlChar** attributes) = 0;
  virtual void OnEnd() = 0;
  virtual void OnText(std::string_view text) = 0;
};

// The attribute of this local, lower-case name, or "".
std::string_view MarkupAttribute(const xmlChar** attributes, std::string_view wanted);

class MarkupText {
 public:
  // Deeper nesting is no document but an attempt on the parser's stacks
  // (its HTML parser sets no limit of its own): the parse stops there.
  static constexpr std::size_t kMaxDepth = 4096;

  MarkupText(MarkupDialect dialect, TextSink& sink, MarkupListener* listener = nullptr);
  ~MarkupText();
  MarkupText(const MarkupText&) = delete;
  MarkupText& operator=(const MarkupText&) = delete;

  // Parses what `input` yields, known as `url` in the parser's messages.
  // `encoding` names the input's character set where the caller knows it
  // better than the markup does (a mail part converted to UTF-8 already,
  // whose <meta charset> still names the original): null lets the markup
  // say. False when the input held no element.
  bool Run(ByteSource& input, const char* url, const char* encoding = nullptr);
  // Ends the parse after the current event.
  void Stop();

  bool HtmlRules() const { return htmlRules_; }  // the root is <html>, in either dialect
  bool InBody() const { return inBody_; }

 private:
  struct Open {
    bool hidden;
    bool pre;
    char after;  // separator owed where it ends, or 0
  };

  static MarkupText& Of(void* context) { return *static_cast<MarkupText*>(context); }
  static void OnStart(void* context, const xmlChar* name, const xmlChar** attributes) {
    Of(context).Start(name, attributes);
  }
  static void OnEnd(void* context, const xmlChar*) { Of(context).End(); }
  static void OnText(void* context, const xmlChar* text, int length) {
    Of(context).Text(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
  }
  static int OnRead(void* context, char* buffer, int size);

  bool Create();
  void Free();
  void Start(const xmlChar* qualified, const xmlChar** attributes);
  void End();
  void Text(std::string_view text);

  MarkupDialect dialect_;
  TextSink& sink_;
  MarkupListener* listener_;
  ByteSource* input_ = nullptr;
  xmlParserCtxtPtr context_ = nullptr;
  std::vector<Open> open_;
  bool htmlRules_ = false;
  bool sawRoot_ = false;
  bool inBody_ = false;
  bool stopped_ = false;
  int hidden_ = 0;
  int pre_ = 0;
};

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_MARKUP_TEXT_H_
