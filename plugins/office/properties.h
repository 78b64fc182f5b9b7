#ifndef ZOLTCE_PLUGINS_OFFICE_PROPERTIES_H_
#define ZOLTCE_PLUGINS_OFFICE_PROPERTIES_H_

// Document properties: the simple elements of a properties part (OOXML's
// core and app parts, ODF's meta part), and the table that maps them to
// metadata keys.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "office/zip_archive.h"

namespace zoltce_office {

// Local name to the texts of the elements of that name, in document order.
// An attribute of such an element is listed as "element@attribute".
using Properties = std::map<std::string, std::vector<std::string>>;

// Reads the elements at `depth` of the part `name` (1: children of the root).
// A missing part yields no properties and true; a damaged one false.
bool ReadProperties(ZipArchive& zip, const std::string& name, int depth, Properties* properties);

enum class PropertyKind { kString, kList, kDate, kInteger };

struct PropertyField {
  const char* name;        // local name, or "element@attribute"
  const std::string& key;  // metadata key
  PropertyKind kind;
};

// Stores each property found under its key, unless an earlier row of the
// table already set that key (so rows in order are fallbacks for one
// another). What the document says replaces what `out` held, such as the
// file system's modification date.
void StoreProperties(const Properties& properties, const PropertyField* fields, std::size_t count,
                     Json::Value& out);

template <std::size_t N>
void StoreProperties(const Properties& properties, const PropertyField (&fields)[N], Json::Value& out) {
  StoreProperties(properties, fields, N, out);
}

}  // namespace zoltce_office

#endif  // ZOLTCE_PLUGINS_OFFICE_PROPERTIES_H_
