#ifndef ZOLTCE_PLUGINS_OFFICE_PROPERTIES_H_
#define ZOLTCE_PLUGINS_OFFICE_PROPERTIES_H_

// Document properties: the simple elements of a properties part (OOXML's
// core and app parts, ODF's meta part), stored through the tables that map
// them to metadata keys.

#include <initializer_list>
#include <string>

#include <json/value.h>

#include "support/fields.h"
#include "support/xml_reader.h"
#include "support/zip_archive.h"

namespace zoltce_office {

// Reads the elements at `depth` of the part `name` (1: children of the root)
// and stores them by `tables` (see zoltce_plugin::ApplyFields). An element
// is known by its local name, an attribute of one as "element@attribute".
// A missing part yields no properties and true; a damaged one false, with
// what was read until then stored.
// At a start element: its children, each by its local name, and their
// attributes as "element@attribute", up to the element's end (consumed).
void ReadChildProperties(zoltce_plugin::XmlReader& reader, zoltce_plugin::FieldMap* properties);

bool StoreProperties(zoltce_plugin::ZipArchive& zip, const std::string& name, int depth,
                     std::initializer_list<zoltce_plugin::FieldRows> tables, Json::Value& out);

}  // namespace zoltce_office

#endif  // ZOLTCE_PLUGINS_OFFICE_PROPERTIES_H_
