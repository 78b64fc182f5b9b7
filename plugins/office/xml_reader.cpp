/*
 * Turns libxml2's streaming reader over a zip entry into a plain sequence of start, end and text
 * nodes. The parser pulls bytes from the entry as Next() advances, and the accessors look at the
 * node it stopped on. Two flags carry work over to the following Next(): an end still to be shown,
 * or a subtree to jump over. Once reading has ended or failed, Next() keeps returning false.
 */
#include "office/xml_reader.h"

#include <libxml/parser.h>

namespace zoltce_office {

namespace {

const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

int ReadEntry(void* context, char* buffer, int size) { return static_cast<ZipEntry*>(context)->Read(buffer, size); }

// The entry belongs to the XmlReader, which closes it after the parser.
int KeepEntryOpen(void*) { return 0; }

void IgnoreError(void*, xmlErrorPtr) {}

// Null becomes an empty view. The view borrows libxml2's memory, so copy it before the reader
// moves.
std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::unique_ptr<XmlReader> XmlReader::Open(ZipArchive& zip, const std::string& name) {
  std::unique_ptr<ZipEntry> entry = zip.OpenEntry(name);
  if (!entry) return nullptr;
  xmlInitParser();
  // The parser keeps the raw entry pointer; moving the unique_ptr below leaves the entry at the
  // same address.
  xmlTextReaderPtr reader = xmlReaderForIO(ReadEntry, KeepEntryOpen, entry.get(), name.c_str(), nullptr, kParseOptions);
  if (reader == nullptr) return nullptr;
  return std::unique_ptr<XmlReader>(new XmlReader(reader, std::move(entry)));
}

XmlReader::XmlReader(xmlTextReaderPtr reader, std::unique_ptr<ZipEntry> entry)
    : reader_(reader), entry_(std::move(entry)) {
  xmlTextReaderSetStructuredErrorHandler(reader_, IgnoreError, nullptr);
}

// The parser goes first: members, and with them the entry it reads from, are destroyed after this
// body.
XmlReader::~XmlReader() { xmlFreeTextReader(reader_); }

bool XmlReader::Next() {
  if (done_) return false;
  // depth_ still holds the start's value, so both ends of <b/> in <a><b/></a> report depth 1.
  if (endPending_) {
    endPending_ = false;
    kind_ = Node::kEnd;
    return true;
  }
  const int result = skipPending_ ? xmlTextReaderNext(reader_) : xmlTextReaderRead(reader_);
  skipPending_ = false;
  // libxml2 returns 1 for a node, 0 at the end and a negative value on an error.
  if (result != 1) {
    done_ = true;
    failed_ = result < 0;
    return false;
  }
  depth_ = xmlTextReaderDepth(reader_);
  switch (xmlTextReaderNodeType(reader_)) {
    case XML_READER_TYPE_ELEMENT:
      kind_ = Node::kStart;
      endPending_ = xmlTextReaderIsEmptyElement(reader_) == 1;
      break;
    case XML_READER_TYPE_END_ELEMENT:
      kind_ = Node::kEnd;
      break;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA:
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
      kind_ = Node::kText;
      break;
    case XML_READER_TYPE_DOCUMENT_TYPE:
      done_ = true;
      failed_ = true;
      return false;
    default:
      kind_ = Node::kOther;
      break;
  }
  return true;
}

std::string_view XmlReader::name() const { return View(xmlTextReaderConstLocalName(reader_)); }

std::string_view XmlReader::value() const { return View(xmlTextReaderConstValue(reader_)); }

std::string XmlReader::Attribute(std::string_view localName) const { return Attribute(localName, ""); }

std::string XmlReader::Attribute(std::string_view localName, std::string_view nsEnding) const {
  std::string found;
  if (kind_ != Node::kStart || xmlTextReaderMoveToFirstAttribute(reader_) != 1) return found;
  do {
    if (View(xmlTextReaderConstLocalName(reader_)) == localName &&
        EndsWith(View(xmlTextReaderConstNamespaceUri(reader_)), nsEnding)) {
      found = View(xmlTextReaderConstValue(reader_));
      break;
    }
  } while (xmlTextReaderMoveToNextAttribute(reader_) == 1);
  // The search moved the cursor onto attributes; without this step name() would give an
  // attribute's name.
  xmlTextReaderMoveToElement(reader_);
  return found;
}

std::vector<std::pair<std::string, std::string>> XmlReader::Attributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  if (kind_ != Node::kStart || xmlTextReaderMoveToFirstAttribute(reader_) != 1) return attributes;
  do {
    attributes.emplace_back(View(xmlTextReaderConstLocalName(reader_)), View(xmlTextReaderConstValue(reader_)));
  } while (xmlTextReaderMoveToNextAttribute(reader_) == 1);
  xmlTextReaderMoveToElement(reader_);
  return attributes;
}

void XmlReader::SkipSubtree() {
  if (kind_ != Node::kStart) return;
  // Either way the element's own end is not shown, so callers must not wait for it.
  if (endPending_) {
    endPending_ = false;
  } else {
    skipPending_ = true;
  }
}

std::string XmlReader::ReadText(std::size_t max) {
  std::string text;
  if (kind_ != Node::kStart) return text;
  const int depth = depth_;
  // Reading goes on past `max` so that the end is still consumed. With max 5, "abc" and then
  // "defg" give "abcde".
  while (Next() && !(kind_ == Node::kEnd && depth_ == depth)) {
    if (kind_ == Node::kText && text.size() < max) text.append(value().substr(0, max - text.size()));
  }
  return text;
}

}  // namespace zoltce_office
