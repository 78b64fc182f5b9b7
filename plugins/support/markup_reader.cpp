#include "support/markup_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include "support/markup_elements.h"
#include "support/markup_fields.h"
#include "support/svg_size.h"

namespace zoltce_plugin {

using zoltce_markup::FieldCandidates;
using zoltce_markup::FieldRow;

namespace {

// The head that tells a binary input, and the first chunk the parser gets.
constexpr std::size_t kChunkBytes = 64 * 1024;
// A title or an author longer than this is not one.
constexpr std::size_t kMaxPropertyBytes = 4096;
// Deeper nesting is no document but an attempt on the parser's stacks
// (its HTML parser sets no limit of its own): the parse stops there.
constexpr std::size_t kMaxDepth = 4096;

using Dialect = MarkupDialect;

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
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// The attribute of this (local, lower-case) name, or "".
std::string_view AttributeOf(const xmlChar** attributes, std::string_view wanted) {
  for (const xmlChar** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (LocalName(a[0]) == wanted && a[1] != nullptr) return View(a[1]);
  }
  return std::string_view();
}

void IgnoreMessage(void*, const char*, ...) {}

class Extractor {
 public:
  Extractor(Dialect dialect, TextSink& sink) : dialect_(dialect), sink_(sink) {}
  ~Extractor() { Free(); }
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Parses `input`; false when it held no markup.
  bool Run(ByteSource& input, const std::string& name, const char* encoding);
  void StoreProperties(Json::Value& out) const { fields_.Store(out); }
  bool InputFailed() const { return inputFailed_; }

 private:
  struct Open {
    bool hidden;
    bool pre;
    bool capture;  // its text is the property being taken
    char after;
  };

  static Extractor& Of(void* context) { return *static_cast<Extractor*>(context); }
  static void OnStart(void* context, const xmlChar* name, const xmlChar** attributes) {
    Of(context).Start(name, attributes);
  }
  static void OnEnd(void* context, const xmlChar*) { Of(context).End(); }
  static void OnText(void* context, const xmlChar* text, int length) {
    Of(context).Text(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
  }

  static int OnRead(void* context, char* buffer, int size) { return Of(context).Read(buffer, size); }

  bool Create();
  // The head that tells a binary input, up to kChunkBytes of it; false
  // when there is none.
  bool ReadHead();
  // The parser's input: the head already read, then the rest of the input
  // up to kMaxMarkupInputBytes; 0 (the end) once the parse is stopped.
  int Read(char* buffer, int size);
  void Free();
  void Stop() {
    stopped_ = true;
    xmlStopParser(context_);
  }

  void Start(const xmlChar* qualified, const xmlChar** attributes);
  void End();
  void Text(std::string_view text);
  void StartRoot(std::string_view name, const xmlChar** attributes);
  void StartCapture(Open& open, const FieldRow& row);

  Dialect dialect_;
  xmlParserCtxtPtr context_ = nullptr;
  ByteSource* input_ = nullptr;
  std::vector<char> head_;
  std::size_t headRead_ = 0;  // of head_, handed to the parser
  std::size_t total_ = 0;     // bytes read from the input
  bool inputFailed_ = false;
  TextSink& sink_;
  FieldCandidates fields_;
  std::vector<Open> open_;
  bool htmlRules_ = false;  // the root is <html>, in either dialect
  bool svgRules_ = false;   // the root is <svg>: its style sheets and scripts are no text
  bool sawRoot_ = false;
  bool inBody_ = false;
  bool stopped_ = false;
  int hidden_ = 0;
  int pre_ = 0;
  const FieldRow* captureRow_ = nullptr;
  std::string captured_;
};

bool Extractor::Create() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof(sax));
  sax.startElement = OnStart;
  sax.endElement = OnEnd;
  sax.characters = OnText;
  sax.cdataBlock = OnText;
  sax.ignorableWhitespace = OnText;
  sax.warning = IgnoreMessage;
  sax.error = IgnoreMessage;
  sax.fatalError = IgnoreMessage;
  context_ = dialect_ == Dialect::kHtml ? htmlNewParserCtxt() : xmlNewParserCtxt();
  if (context_ == nullptr) return false;
  *context_->sax = sax;
  context_->userData = this;
  return true;
}

int Extractor::Read(char* buffer, int size) {
  if (stopped_ || size <= 0) return 0;
  const std::size_t room = static_cast<std::size_t>(size);
  if (headRead_ < head_.size()) {
    const std::size_t n = std::min(room, head_.size() - headRead_);
    std::memcpy(buffer, head_.data() + headRead_, n);
    headRead_ += n;
    return static_cast<int>(n);
  }
  if (total_ >= kMaxMarkupInputBytes) return 0;
  const int got = input_->Read(buffer, static_cast<int>(std::min(room, kMaxMarkupInputBytes - total_)));
  // A damaged input ends as its end does: what came before stands.
  if (got < 0) inputFailed_ = true;
  if (got <= 0) return 0;
  total_ += static_cast<std::size_t>(got);
  return got;
}

bool Extractor::ReadHead() {
  head_.resize(kChunkBytes);
  std::size_t filled = 0;
  while (filled < head_.size()) {
    const int got = input_->Read(head_.data() + filled, static_cast<int>(head_.size() - filled));
    if (got < 0) inputFailed_ = true;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  head_.resize(filled);
  total_ = filled;
  return filled > 0;
}

void Extractor::Free() {
  if (context_ == nullptr) return;
  if (dialect_ == Dialect::kHtml) {
    htmlFreeParserCtxt(context_);
  } else {
    xmlFreeParserCtxt(context_);
  }
  context_ = nullptr;
}

bool Extractor::Run(ByteSource& input, const std::string& name, const char* encoding) {
  input_ = &input;
  if (!ReadHead() || LooksBinary(std::string_view(head_.data(), head_.size()))) return false;
  xmlInitParser();
  if (!Create()) return false;
  // The handler builds no document; should the parser make one, it is ours.
  // A caller's encoding outranks what the markup declares.
  const xmlDocPtr document =
      dialect_ == Dialect::kHtml
          ? htmlCtxtReadIO(context_, OnRead, nullptr, this, name.c_str(), encoding,
                           HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                               (encoding != nullptr ? HTML_PARSE_IGNORE_ENC : 0))
          : xmlCtxtReadIO(context_, OnRead, nullptr, this, name.c_str(), encoding,
                          XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                              (encoding != nullptr ? XML_PARSE_IGNORE_ENC : 0));
  if (document != nullptr) xmlFreeDoc(document);
  return sawRoot_;
}

void Extractor::StartRoot(std::string_view name, const xmlChar** attributes) {
  sawRoot_ = true;
  htmlRules_ = name == "html";
  svgRules_ = name == "svg";
  if (svgRules_) {
    zoltce_markup::OfferSvgSize(fields_, AttributeOf(attributes, "width"), AttributeOf(attributes, "height"),
                                AttributeOf(attributes, "viewbox"));
  }
  std::string_view lang = AttributeOf(attributes, "lang");
  fields_.Offer(zoltce_markup::kLanguageRow, zoltce_markup::kRankDocument, lang);
}

void Extractor::StartCapture(Open& open, const FieldRow& row) {
  open.capture = true;
  captureRow_ = &row;
  captured_.clear();
}

void Extractor::Start(const xmlChar* qualified, const xmlChar** attributes) {
  if (open_.size() >= kMaxDepth) return Stop();
  const std::string name = LocalName(qualified);
  if (!sawRoot_) StartRoot(name, attributes);
  Open open{IsHiddenElement(name) && (htmlRules_ || svgRules_), htmlRules_ && name == "pre", false, 0};
  if (htmlRules_) {
    if (name == "body") {
      inBody_ = true;
      // Without text wanted, the properties in the head are all there is.
      if (!sink_.Wanted()) return Stop();
    } else if (name == "meta") {
      std::string_view label = AttributeOf(attributes, "name");
      if (label.empty()) label = AttributeOf(attributes, "property");
      if (label.empty()) label = AttributeOf(attributes, "http-equiv");
      zoltce_markup::OfferMeta(fields_, label, AttributeOf(attributes, "content"));
    } else if (name == "title" && !inBody_ && captureRow_ == nullptr) {
      StartCapture(open, zoltce_markup::kTitleRow);
    }
    if (const HtmlBreak* entry = HtmlBreakOf(name)) {
      if (entry->before != 0) sink_.Separate(entry->before);
      open.after = entry->after;
    }
  } else {
    // XML knows case: RDF's <Description> is no Dublin Core description.
    std::string_view local = View(qualified);
    local.remove_prefix(local.rfind(':') == std::string_view::npos ? 0 : local.rfind(':') + 1);
    const FieldRow* row = zoltce_markup::XmlPropertyRow(local);
    if (row != nullptr && captureRow_ == nullptr) StartCapture(open, *row);
    sink_.Separate(' ');
    open.after = ' ';
  }
  hidden_ += open.hidden ? 1 : 0;
  pre_ += open.pre ? 1 : 0;
  open_.push_back(open);
}

void Extractor::End() {
  if (open_.empty()) return;
  const Open open = open_.back();
  open_.pop_back();
  hidden_ -= open.hidden ? 1 : 0;
  pre_ -= open.pre ? 1 : 0;
  if (open.capture) {
    fields_.Offer(*captureRow_, zoltce_markup::kRankDocument, captured_);
    captureRow_ = nullptr;
  }
  if (open.after != 0) sink_.Separate(open.after);
}

void Extractor::Text(std::string_view text) {
  if (captureRow_ != nullptr && captured_.size() < kMaxPropertyBytes) {
    captured_.append(text.substr(0, kMaxPropertyBytes - captured_.size()));
  }
  if (hidden_ > 0 || !sink_.Wanted()) return;
  if (pre_ > 0) {
    sink_.Append(text);
  } else {
    sink_.AppendWords(text);
  }
  if (sink_.Full()) Stop();
}

}  // namespace

MarkupResult ReadMarkup(ByteSource& input, MarkupDialect dialect, const std::string& name, TextSink& sink,
                        Json::Value* properties, const char* encoding) {
  Extractor extractor(dialect, sink);
  MarkupResult result;
  result.markup = extractor.Run(input, name, encoding);
  result.inputFailed = extractor.InputFailed();
  if (result.markup && properties != nullptr) extractor.StoreProperties(*properties);
  return result;
}

}  // namespace zoltce_plugin
