#include "support/xml_reader.h"

#include <algorithm>
#include <cstring>

namespace zoltce_plugin {

namespace {

// What one chunk of a part costs, and so the most text one piece holds.
constexpr std::size_t kChunkBytes = 16 * 1024;

// The handler resolves no entity and refuses a part with a document type
// declaration before its internal subset is read, so the only entities
// there are to substitute are the predefined ones. Substituting them keeps
// an "&amp;" in an attribute value from reaching us as "&#38;".
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOENT;

void IgnoreError(void*, xmlErrorPtr) {}

std::string Text(const xmlChar* text) { return text == nullptr ? std::string() : reinterpret_cast<const char*>(text); }

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

XmlReader::XmlReader(std::unique_ptr<ByteSource> input) : input_(std::move(input)), chunk_(kChunkBytes) {}

std::unique_ptr<XmlReader> XmlReader::Open(ZipArchive& zip, const std::string& name) {
  return Open(zip.OpenEntry(name), name);
}

std::unique_ptr<XmlReader> XmlReader::Open(std::unique_ptr<ByteSource> input, const std::string& name) {
  if (!input) return nullptr;
  xmlInitParser();
  std::unique_ptr<XmlReader> reader(new XmlReader(std::move(input)));
  if (!reader->Start(name)) return nullptr;
  return reader;
}

XmlReader::~XmlReader() {
  if (parser_ != nullptr) xmlFreeParserCtxt(parser_);
}

bool XmlReader::Start(const std::string& name) {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof(handler));
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = OnStart;
  handler.endElementNs = OnEnd;
  handler.characters = OnText;
  handler.cdataBlock = OnText;
  handler.ignorableWhitespace = OnText;
  handler.internalSubset = OnDocumentType;
  handler.serror = IgnoreError;
  const int got = input_->Read(chunk_.data(), static_cast<int>(chunk_.size()));
  // The first bytes tell the encoding; handing them over at creation lets
  // the parser see them before anything else.
  const int head = std::clamp(got, 0, 4);
  parser_ = xmlCreatePushParserCtxt(&handler, this, chunk_.data(), head, name.c_str());
  if (parser_ == nullptr) return false;
  xmlCtxtUseOptions(parser_, kParseOptions);
  Parse(head, got < 0 ? got : got - head);
  return true;
}

bool XmlReader::Feed() {
  if (inputDone_) return false;
  return Parse(0, input_->Read(chunk_.data(), static_cast<int>(chunk_.size())));
}

bool XmlReader::Parse(int offset, int got) {
  if (got < 0) return Fail();
  // Nothing read, not even the head handed over at creation: the end.
  const bool last = offset + got == 0;
  if (xmlParseChunk(parser_, chunk_.data() + offset, got, last ? 1 : 0) != 0) return Fail();
  inputDone_ = last;
  return true;
}

bool XmlReader::Fail() {
  failed_ = true;
  inputDone_ = true;
  return false;
}

void XmlReader::OnStart(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                        const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
  XmlReader& reader = Of(context);
  Event event{Node::kStart, reader.open_++, Text(localName), std::string(), {}};
  // Five pointers each: local name, prefix, namespace URI, value, value end.
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar** attribute = attributes + 5 * i;
    event.attributes.push_back({Text(attribute[0]), Text(attribute[2]),
                                std::string(reinterpret_cast<const char*>(attribute[3]),
                                            static_cast<std::size_t>(attribute[4] - attribute[3]))});
  }
  reader.events_.push_back(std::move(event));
}

void XmlReader::OnEnd(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*) {
  XmlReader& reader = Of(context);
  reader.events_.push_back({Node::kEnd, --reader.open_, Text(localName), std::string(), {}});
}

// Text parsed in one chunk makes one piece; libxml2 hands it over in whole
// characters.
void XmlReader::OnText(void* context, const xmlChar* text, int length) {
  XmlReader& reader = Of(context);
  if (reader.events_.empty() || reader.events_.back().kind != Node::kText) {
    reader.events_.push_back({Node::kText, reader.open_, std::string(), std::string(), {}});
  }
  reader.events_.back().text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

void XmlReader::OnDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(Of(context).parser_);
}

bool XmlReader::Pop() {
  while (events_.empty()) {
    if (!Feed()) return false;
  }
  node_ = std::move(events_.front());
  events_.pop_front();
  return true;
}

bool XmlReader::Next() {
  if (skipPending_) {
    skipPending_ = false;
    const int depth = node_.depth;
    do {
      if (!Pop()) return false;
    } while (node_.kind != Node::kEnd || node_.depth != depth);
  }
  return Pop();
}

std::string XmlReader::Attribute(std::string_view localName) const { return Attribute(localName, ""); }

std::string XmlReader::Attribute(std::string_view localName, std::string_view nsEnding) const {
  if (node_.kind != Node::kStart) return std::string();
  for (const AttributeValue& attribute : node_.attributes) {
    if (attribute.localName == localName && EndsWith(attribute.nsUri, nsEnding)) return attribute.value;
  }
  return std::string();
}

std::vector<std::pair<std::string, std::string>> XmlReader::Attributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  if (node_.kind != Node::kStart) return attributes;
  for (const AttributeValue& attribute : node_.attributes) attributes.emplace_back(attribute.localName, attribute.value);
  return attributes;
}

void XmlReader::SkipSubtree() {
  if (node_.kind == Node::kStart) skipPending_ = true;
}

std::string XmlReader::ReadText(std::size_t max) {
  std::string text;
  if (node_.kind != Node::kStart) return text;
  const int depth = node_.depth;
  while (Next() && !(node_.kind == Node::kEnd && node_.depth == depth)) {
    if (node_.kind == Node::kText && text.size() < max) text.append(value().substr(0, max - text.size()));
  }
  return text;
}

}  // namespace zoltce_plugin
