#ifndef ZOLTCE_PLUGINS_OFFICE_XML_READER_H_
#define ZOLTCE_PLUGINS_OFFICE_XML_READER_H_

// A pull parser over one package part, on libxml2's reader. Elements are
// known by their local names only: the transitional and strict forms of a
// format differ just in their namespaces. No network, no messages on stderr,
// and no document type declaration at all: packages never carry one, so a
// part that does is refused before any entity it declares can be expanded
// or fetched.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/xmlreader.h>

#include "office/zip_archive.h"

namespace zoltce_office {

class XmlReader {
 public:
  enum class Node { kStart, kEnd, kText, kOther };

  // Parses the part `name` of `zip`; null when the part cannot be opened.
  static std::unique_ptr<XmlReader> Open(ZipArchive& zip, const std::string& name);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Moves to the next node; false at the end of the part or on an error.
  // An empty element (<x/>) shows as a start followed by its end.
  bool Next();
  // After Next() returned false: whether the part was damaged rather than
  // read to its end.
  bool Failed() const { return failed_; }

  Node kind() const { return kind_; }
  int depth() const { return depth_; }
  std::string_view name() const;    // local name of an element
  std::string_view value() const;   // content of a text node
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
  XmlReader(xmlTextReaderPtr reader, std::unique_ptr<ZipEntry> entry);

  xmlTextReaderPtr reader_;
  std::unique_ptr<ZipEntry> entry_;
  Node kind_ = Node::kOther;
  int depth_ = 0;
  bool endPending_ = false;   // an empty element's end is still to show
  bool skipPending_ = false;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace zoltce_office

#endif  // ZOLTCE_PLUGINS_OFFICE_XML_READER_H_
