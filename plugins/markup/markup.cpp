// Markup plug-in: HTML, XHTML and other XML. The title, the declared
// properties (<meta> elements, the document's language; for other XML the
// first title, creator, description ... elements) and the visible text.
//
// HTML goes through libxml2's HTML parser, which copes with tag soup; the
// XML family through its XML parser in recovery mode, which knows empty
// elements, CDATA sections and the encoding declaration. Both run as SAX
// push parsers fed in chunks: a file is read only until the text is
// complete, and never more than kMaxInputBytes of it. Text reaches the
// sink in pieces as it is parsed; only the HTML push parser holds a run of
// text back until it sees the run's end, which kMaxInputBytes bounds. The
// SAX handler leaves entity declarations and external subsets unhandled, so
// no entity a document declares is ever expanded or fetched.

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include "common/log.h"
#include "markup/markup_fields.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_markup::FieldCandidates;
using zoltce_markup::FieldKind;

namespace {

constexpr char kLogUnit[] = "plugin_markup";

constexpr std::size_t kChunkBytes = 64 * 1024;
// Markup read from one file at most, whatever the text limit.
constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;
// A title or an author longer than this is not one.
constexpr std::size_t kMaxPropertyBytes = 4096;
// Deeper nesting is no document but an attempt on the parser's stacks
// (its HTML parser sets no limit of its own): the parse stops there.
constexpr std::size_t kMaxDepth = 4096;

enum class Dialect { kHtml, kXml };

// Elements whose content is not shown. <head> holds the title, which is
// taken as a property.
const std::string_view kHiddenElements[] = {"head", "script", "style", "template", "noscript", "iframe"};

struct Break {
  std::string_view element;
  char before;  // separator owed where it starts, or 0
  char after;   // where it ends, or 0
};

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

// The attribute of this (local, lower-case) name, or "".
std::string_view AttributeOf(const xmlChar** attributes, std::string_view wanted) {
  for (const xmlChar** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (LocalName(a[0]) == wanted && a[1] != nullptr) return View(a[1]);
  }
  return std::string_view();
}

struct ByteOrderMark {
  std::string_view bytes;
  xmlCharEncoding encoding;
};

// Longest first: the UTF-32 mark begins like the UTF-16 one.
const ByteOrderMark kByteOrderMarks[] = {
    {std::string_view("\xFF\xFE\0\0", 4), XML_CHAR_ENCODING_UCS4LE},
    {std::string_view("\0\0\xFE\xFF", 4), XML_CHAR_ENCODING_UCS4BE},
    {std::string_view("\xEF\xBB\xBF", 3), XML_CHAR_ENCODING_UTF8},
    {std::string_view("\xFF\xFE", 2), XML_CHAR_ENCODING_UTF16LE},
    {std::string_view("\xFE\xFF", 2), XML_CHAR_ENCODING_UTF16BE},
};

const ByteOrderMark* MarkOf(std::string_view head) {
  for (const ByteOrderMark& mark : kByteOrderMarks) {
    if (head.compare(0, mark.bytes.size(), mark.bytes) == 0) return &mark;
  }
  return nullptr;
}

// Control characters other than blanks do not occur in text; a file whose
// head has more than a stray one is binary. Text in UTF-16 or UTF-32 is
// full of NULs, but marked (or begins with "<").
bool LooksBinary(std::string_view head) {
  if (MarkOf(head) != nullptr || head.compare(0, 2, std::string_view("<\0", 2)) == 0 ||
      head.compare(0, 2, std::string_view("\0<", 2)) == 0) {
    return false;
  }
  std::size_t controls = 0;
  for (const char c : head) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1B) ++controls;
  }
  return controls > head.size() / 1000 + 1;
}

void IgnoreMessage(void*, const char*, ...) {}

class Extractor {
 public:
  Extractor(Dialect dialect, std::size_t textLimit) : dialect_(dialect), sink_(textLimit) {}
  ~Extractor() { Free(); }
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Parses the file from `fd` on; false when it held no markup.
  bool Run(int fd, const std::string& path);
  void Store(Json::Value& out) const {
    fields_.Store(out);
    sink_.Store(out);
  }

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

  bool Create(std::string_view head, xmlCharEncoding encoding, const std::string& path);
  bool Parse(const char* data, std::size_t size, bool last);
  void Free();
  void Stop() {
    stopped_ = true;
    xmlStopParser(context_);
  }

  void Start(const xmlChar* qualified, const xmlChar** attributes);
  void End();
  void Text(std::string_view text);
  void StartRoot(std::string_view name, const xmlChar** attributes);
  void StartCapture(Open& open, const std::string& key, FieldKind kind);

  Dialect dialect_;
  xmlParserCtxtPtr context_ = nullptr;
  zoltce_plugin::TextSink sink_;
  FieldCandidates fields_;
  std::vector<Open> open_;
  bool htmlRules_ = false;  // the root is <html>, in either dialect
  bool sawRoot_ = false;
  bool inBody_ = false;
  bool stopped_ = false;
  int hidden_ = 0;
  int pre_ = 0;
  const std::string* captureKey_ = nullptr;
  FieldKind captureKind_ = FieldKind::kString;
  std::string captured_;
};

bool Extractor::Create(std::string_view head, xmlCharEncoding encoding, const std::string& path) {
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
  // The first bytes tell the encoding; handing them over at creation lets
  // the parser see them before anything else.
  const int start = static_cast<int>(std::min<std::size_t>(head.size(), 4));
  if (dialect_ == Dialect::kHtml) {
    context_ = htmlCreatePushParserCtxt(&sax, this, head.data(), start, path.c_str(), encoding);
    if (context_ == nullptr) return false;
    htmlCtxtUseOptions(context_, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  } else {
    context_ = xmlCreatePushParserCtxt(&sax, this, head.data(), start, path.c_str());
    if (context_ == nullptr) return false;
    xmlCtxtUseOptions(context_, XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  }
  return true;
}

bool Extractor::Parse(const char* data, std::size_t size, bool last) {
  const int terminate = last ? 1 : 0;
  if (dialect_ == Dialect::kHtml) return htmlParseChunk(context_, data, static_cast<int>(size), terminate) == 0;
  return xmlParseChunk(context_, data, static_cast<int>(size), terminate) == 0;
}

void Extractor::Free() {
  if (context_ == nullptr) return;
  if (context_->myDoc != nullptr) xmlFreeDoc(context_->myDoc);
  if (dialect_ == Dialect::kHtml) {
    htmlFreeParserCtxt(context_);
  } else {
    xmlFreeParserCtxt(context_);
  }
  context_ = nullptr;
}

bool Extractor::Run(int fd, const std::string& path) {
  std::vector<char> buffer(kChunkBytes);
  ssize_t got = read(fd, buffer.data(), buffer.size());
  if (got <= 0) return false;
  std::string_view head(buffer.data(), static_cast<std::size_t>(got));
  if (LooksBinary(head)) return false;
  // The XML parser reads a byte-order mark itself, the HTML push parser
  // does not: it is told the encoding and given the text after the mark.
  xmlCharEncoding encoding = XML_CHAR_ENCODING_NONE;
  const ByteOrderMark* mark = MarkOf(head);
  if (dialect_ == Dialect::kHtml && mark != nullptr) {
    encoding = mark->encoding;
    head.remove_prefix(mark->bytes.size());
  }
  xmlInitParser();
  if (!Create(head, encoding, path)) return false;
  std::size_t offset = static_cast<std::size_t>(got) - head.size() + std::min<std::size_t>(head.size(), 4);
  std::size_t total = static_cast<std::size_t>(got);
  while (got > 0 && !stopped_) {
    Parse(buffer.data() + offset, static_cast<std::size_t>(got) - offset, false);
    offset = 0;
    if (stopped_ || total >= kMaxInputBytes) break;
    got = read(fd, buffer.data(), std::min(buffer.size(), kMaxInputBytes - total));
    if (got > 0) total += static_cast<std::size_t>(got);
  }
  if (!stopped_) Parse(nullptr, 0, true);
  return sawRoot_;
}

void Extractor::StartRoot(std::string_view name, const xmlChar** attributes) {
  sawRoot_ = true;
  htmlRules_ = name == "html";
  std::string_view lang = AttributeOf(attributes, "lang");
  fields_.Offer(CE::MD_LANGUAGES, FieldKind::kString, zoltce_markup::kRankDocument, lang);
}

void Extractor::StartCapture(Open& open, const std::string& key, FieldKind kind) {
  open.capture = true;
  captureKey_ = &key;
  captureKind_ = kind;
  captured_.clear();
}

void Extractor::Start(const xmlChar* qualified, const xmlChar** attributes) {
  if (open_.size() >= kMaxDepth) return Stop();
  const std::string name = LocalName(qualified);
  if (!sawRoot_) StartRoot(name, attributes);
  Open open{IsHidden(name) && htmlRules_, htmlRules_ && name == "pre", false, 0};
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
    } else if (name == "title" && !inBody_ && captureKey_ == nullptr) {
      StartCapture(open, CE::MD_TITLE, FieldKind::kString);
    }
    if (const Break* entry = BreakOf(name)) {
      if (entry->before != 0) sink_.Separate(entry->before);
      open.after = entry->after;
    }
  } else {
    FieldKind kind;
    const std::string* key = zoltce_markup::XmlPropertyKey(name, &kind);
    if (key != nullptr && captureKey_ == nullptr) StartCapture(open, *key, kind);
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
    fields_.Offer(*captureKey_, captureKind_, zoltce_markup::kRankDocument, captured_);
    captureKey_ = nullptr;
  }
  if (open.after != 0) sink_.Separate(open.after);
}

void Extractor::Text(std::string_view text) {
  if (captureKey_ != nullptr && captured_.size() < kMaxPropertyBytes) {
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

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ZOLT_LOG("Cannot open markup file, path=%s", path.c_str());
    CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const std::string ext = CE::GetFileExtension(path, cfg);
  const Dialect dialect = ext == "html" || ext == "htm" ? Dialect::kHtml : Dialect::kXml;
  Extractor extractor(dialect, zoltce_plugin::TextLimit(cfg));
  const bool ok = extractor.Run(fd, path);
  close(fd);
  if (!ok) {
    ZOLT_LOG("Not a markup file, path=%s", path.c_str());
    return false;
  }
  extractor.Store(out);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("markup", Extract, out, path, cfg);
}
