#ifndef ZOLTCE_PLUGINS_SUPPORT_DUBLIN_CORE_H_
#define ZOLTCE_PLUGINS_SUPPORT_DUBLIN_CORE_H_

// The Dublin Core elements, by local name, that mean the same in every
// format that uses them: an e-book's package document, an office package's
// core or meta properties, a generic XML document. Where a format reads an
// element its own way (an office suite's subject is a description, an
// e-book's is a keyword; OpenDocument's date is the last save), its table
// says so in rows of its own, placed before these for the same key:
//
//   ApplyFields(lookup, {kOwnFirst, DublinCoreFields(), kOwnRest}, out);

#include "support/fields.h"

namespace zoltce_plugin {

FieldRows DublinCoreFields();

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_DUBLIN_CORE_H_
