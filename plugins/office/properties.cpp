/*
 * Collects the children of one element of a package part into a map from name to values, which the
 * given tables then turn into metadata. The part's reader is advanced to the parent at the wanted
 * depth, and the children are gathered from there. A caller that already stands on such an element
 * can start at the gathering step.
 */
#include "office/properties.h"

#include "support/xml_reader.h"

namespace zoltce_office {

namespace {

using zoltce_plugin::FieldMap;
using zoltce_plugin::XmlReader;

// A property longer than this is not a title or an author any more.
const std::size_t kMaxPropertyBytes = 64 * 1024;

void ReadAttributes(const XmlReader& reader, FieldMap* properties, const std::string& element) {
  for (const auto& attribute : reader.Attributes()) {
    (*properties)[element + "@" + attribute.first].push_back(attribute.second);
  }
}

bool ReadProperties(zoltce_plugin::ZipArchive& zip, const std::string& name, int depth, FieldMap* properties) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, name);
  if (!reader) return true;
  // The root has depth 0, so depth 2 stops at the first element directly below it. Parsing ends
  // with that element; later damage goes unseen.
  while (reader->Next()) {
    if (reader->kind() == XmlReader::Node::kStart && reader->depth() == depth - 1) {
      ReadChildProperties(*reader, properties);
      break;
    }
  }
  return !reader->Failed();
}

}  // namespace

void ReadChildProperties(XmlReader& reader, FieldMap* properties) {
  const int depth = reader.depth() + 1;
  while (reader.Next()) {
    if (reader.kind() == XmlReader::Node::kEnd && reader.depth() < depth) return;
    if (reader.kind() != XmlReader::Node::kStart || reader.depth() != depth) continue;
    const std::string element(reader.name());
    // Attributes come first, because ReadText moves the reader on to the element's end. Repeated
    // elements append their values in document order.
    ReadAttributes(reader, properties, element);
    (*properties)[element].push_back(reader.ReadText(kMaxPropertyBytes));
  }
}

bool StoreProperties(zoltce_plugin::ZipArchive& zip, const std::string& name, int depth,
                     std::initializer_list<zoltce_plugin::FieldRows> tables, Json::Value& out) {
  FieldMap properties;
  const bool ok = ReadProperties(zip, name, depth, &properties);
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(properties), tables, out);
  return ok;
}

}  // namespace zoltce_office
