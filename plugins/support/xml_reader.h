#ifndef ZOLTCE_PLUGINS_SUPPORT_XML_READER_H_
#define ZOLTCE_PLUGINS_SUPPORT_XML_READER_H_

// A pull parser over one package part (or any other byte source), on libxml2's SAX push parser fed a
// chunk at a time. Elements are known by their local names only: the
// transitional and strict forms of a format differ just in their
// namespaces. Text comes in pieces as it is parsed, so a text run of any
// length costs no more memory than a chunk. No network, no messages on
// stderr, and no document type declaration at all: packages never carry
// one, so a part that does is refused before any entity it declares can be
// expanded or fetched.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/parser.h>

#include "support/byte_source.h"
#include "support/zip_archive.h"

namespace zoltce_plugin {

class XmlReader {
 public:
  enum class Node { kStart, kEnd, kText };

  // Parses the part `name` of `zip`; null when the part cannot be opened.
  static std::unique_ptr<XmlReader> Open(ZipArchive& zip, const std::string& name);
  // Parses `input`, known as `name` (for the parser's messages); null when
  // there is no input.
  static std::unique_ptr<XmlReader> Open(std::unique_ptr<ByteSource> input, const std::string& name);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Moves to the next node; false at the end of the part or on an error.
  // An empty element (<x/>) shows as a start followed by its end. One text
  // node may show as several text nodes in a row, each a piece of it cut on
  // a character boundary.
  bool Next();
  // After Next() returned false: whether the part was damaged rather than
  // read to its end.
  bool Failed() const { return failed_; }

  Node kind() const { return node_.kind; }
  int depth() const { return node_.depth; }
  std::string_view name() const { return node_.name; }   // local name of an element
  std::string_view value() const { return node_.text; }  // content of a text node
  // The attribute with this local name of the current start element, or "".
  std::string Attribute(std::string_view localName) const;
  // The same, among the attributes whose namespace URI ends in `nsEnding`
  // (a relationship id "r:id" next to a plain "id").
  std::string Attribute(std::string_view localName, std::string_view nsEnding) const;
  // All attributes of the current start element, by local name.
  std::vector<std::pair<std::string, std::string>> Attributes() const;
  // At a start element: the next Next() continues after its end.
  void SkipSubtree();
  // At a start element: the text inside it, up to its end (consumed), of
  // which at most `max` bytes are kept.
  std::string ReadText(std::size_t max);

 private:
  struct AttributeValue {
    std::string localName;
    std::string nsUri;
    std::string value;
  };
  struct Event {
    Node kind = Node::kEnd;
    int depth = 0;
    std::string name;
    std::string text;
    std::vector<AttributeValue> attributes;
  };

  explicit XmlReader(std::unique_ptr<ByteSource> input);
  // Creates the parser on the part's first chunk; false when it cannot be.
  bool Start(const std::string& name);
  // Parses the next chunk of the part; false once there is nothing more.
  bool Feed();
  // `got` bytes of the chunk from `offset` on, as read: 0 at the end, -1 on
  // a failed read.
  bool Parse(int offset, int got);
  bool Fail();
  // The next parsed node becomes the current one.
  bool Pop();

  static XmlReader& Of(void* context) { return *static_cast<XmlReader*>(context); }
  static void OnStart(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                      int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                      const xmlChar** attributes);
  static void OnEnd(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri);
  static void OnText(void* context, const xmlChar* text, int length);
  static void OnDocumentType(void* context, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId);

  std::unique_ptr<ByteSource> input_;
  std::vector<char> chunk_;
  xmlParserCtxtPtr parser_ = nullptr;
  std::deque<Event> events_;  // parsed, not yet shown
  Event node_;                // the current node
  int open_ = 0;              // elements open where the parser is
  bool skipPending_ = false;
  bool inputDone_ = false;
  bool failed_ = false;
};

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_XML_READER_H_
