// Markup plug-in: HTML, XHTML, SVG and other XML. The title, the declared
// properties (<meta> elements, the document's language; for other XML the
// first title, creator, description ... elements; an SVG drawing's size)
// and the visible text.
//
// HTML goes through libxml2's HTML parser, which copes with tag soup; the
// XML family through its XML parser in recovery mode, which knows empty
// elements, CDATA sections and the encoding declaration. Both run as SAX
// parsers that pull the file in chunks: it is read only until the text is
// complete, and never more than kMaxInputBytes of it, and text reaches the
// sink in pieces as it is parsed, so a text run of any length costs no more
// memory than a chunk. (The push parsers would not do: the HTML one holds a
// run of text back until it sees the run's end.) The SAX handler leaves
// entity declarations and external subsets unhandled, so no entity a
// document declares is ever expanded or fetched.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "markup/svg_size.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_markup::FieldCandidates;
using zoltce_markup::FieldRow;

namespace {

constexpr char kLogUnit[] = "plugin_markup";

// The head that tells a binary file, and the first chunk the parser gets.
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

// UTF-32 and UTF-16 (either order), UTF-8. The parsers read the mark
// themselves.
const std::string_view kByteOrderMarks[] = {
    std::string_view("\xFF\xFE\0\0", 4), std::string_view("\0\0\xFE\xFF", 4), std::string_view("\xEF\xBB\xBF", 3),
    std::string_view("\xFF\xFE", 2),     std::string_view("\xFE\xFF", 2),
};

bool HasByteOrderMark(std::string_view head) {
  for (std::string_view mark : kByteOrderMarks) {
    if (head.compare(0, mark.size(), mark) == 0) return true;
  }
  return false;
}

// Control characters other than blanks do not occur in text; a file whose
// head has more than a stray one is binary. Text in UTF-16 or UTF-32 is
// full of NULs, but marked (or begins with "<").
bool LooksBinary(std::string_view head) {
  if (HasByteOrderMark(head) || head.compare(0, 2, std::string_view("<\0", 2)) == 0 ||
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

  static int OnRead(void* context, char* buffer, int size) { return Of(context).Read(buffer, size); }

  bool Create();
  // The parser's input: the head already read, then the rest of the file
  // up to kMaxInputBytes; 0 (the end) once the parse is stopped.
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
  int fd_ = -1;
  std::vector<char> head_;
  std::size_t headRead_ = 0;  // of head_, handed to the parser
  std::size_t total_ = 0;     // bytes read from the file
  zoltce_plugin::TextSink sink_;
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
  if (total_ >= kMaxInputBytes) return 0;
  const ssize_t got = read(fd_, buffer, std::min(room, kMaxInputBytes - total_));
  // A read error ends the input as its end does: what came before stands.
  if (got <= 0) return 0;
  total_ += static_cast<std::size_t>(got);
  return static_cast<int>(got);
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

bool Extractor::Run(int fd, const std::string& path) {
  head_.resize(kChunkBytes);
  const ssize_t got = read(fd, head_.data(), head_.size());
  if (got <= 0) return false;
  head_.resize(static_cast<std::size_t>(got));
  if (LooksBinary(std::string_view(head_.data(), head_.size()))) return false;
  fd_ = fd;
  total_ = head_.size();
  xmlInitParser();
  if (!Create()) return false;
  // The handler builds no document; should the parser make one, it is ours.
  const xmlDocPtr document =
      dialect_ == Dialect::kHtml
          ? htmlCtxtReadIO(context_, OnRead, nullptr, this, path.c_str(), nullptr,
                           HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)
          : xmlCtxtReadIO(context_, OnRead, nullptr, this, path.c_str(), nullptr,
                          XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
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
  Open open{IsHidden(name) && (htmlRules_ || svgRules_), htmlRules_ && name == "pre", false, 0};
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
    if (const Break* entry = BreakOf(name)) {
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
