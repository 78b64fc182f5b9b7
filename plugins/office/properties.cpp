#include "office/properties.h"

#include <cstdint>
#include <cstdlib>
#include <set>

#include "office/xml_reader.h"
#include "support/fields.h"

namespace zoltce_office {

namespace {

// A property longer than this is not a title or an author any more.
const std::size_t kMaxPropertyBytes = 64 * 1024;

void ReadAttributes(const XmlReader& reader, Properties* properties, const std::string& element) {
  for (const auto& attribute : reader.Attributes()) {
    (*properties)[element + "@" + attribute.first].push_back(attribute.second);
  }
}

bool ParseCount(const std::string& text, std::int64_t* count) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) return false;
  *count = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

void StoreOne(const std::vector<std::string>& values, const PropertyField& field, Json::Value& out) {
  switch (field.kind) {
    case PropertyKind::kString:
      zoltce_plugin::SetString(out, field.key, values.front());
      break;
    case PropertyKind::kList:
      zoltce_plugin::SetString(out, field.key, zoltce_plugin::JoinList(values));
      break;
    case PropertyKind::kDate: {
      std::int64_t seconds = 0;
      if (zoltce_plugin::ParseW3CDateTime(values.front(), &seconds)) zoltce_plugin::SetInteger(out, field.key, seconds);
      break;
    }
    case PropertyKind::kInteger: {
      std::int64_t count = 0;
      if (ParseCount(values.front(), &count)) zoltce_plugin::SetInteger(out, field.key, count);
      break;
    }
  }
}

}  // namespace

bool ReadProperties(ZipArchive& zip, const std::string& name, int depth, Properties* properties) {
  const std::unique_ptr<XmlReader> reader = XmlReader::Open(zip, name);
  if (!reader) return true;
  while (reader->Next()) {
    if (reader->kind() != XmlReader::Node::kStart || reader->depth() != depth) continue;
    const std::string element(reader->name());
    ReadAttributes(*reader, properties, element);
    (*properties)[element].push_back(reader->ReadText(kMaxPropertyBytes));
  }
  return !reader->Failed();
}

void StoreProperties(const Properties& properties, const PropertyField* fields, std::size_t count,
                     Json::Value& out) {
  std::set<std::string> stored;
  for (std::size_t i = 0; i < count; ++i) {
    const PropertyField& field = fields[i];
    if (stored.count(field.key) != 0) continue;
    const auto found = properties.find(field.name);
    if (found == properties.end()) continue;
    Json::Value value;
    StoreOne(found->second, field, value);
    if (!value.isMember(field.key)) continue;
    out[field.key] = value[field.key];
    stored.insert(field.key);
  }
}

}  // namespace zoltce_office
