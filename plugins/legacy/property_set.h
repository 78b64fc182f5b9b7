#ifndef ZOLTCE_PLUGINS_LEGACY_PROPERTY_SET_H_
#define ZOLTCE_PLUGINS_LEGACY_PROPERTY_SET_H_

// A summary property set checked before libgsf reads it. libgsf trusts a
// property's declared lengths further than its bounds checks go, and a
// value it refuses half-read costs memory it never frees; so only a set
// whose every value fits where it stands is handed over, and only its
// first section (the standard properties; the user-defined section and
// its dictionary are not read).

#include <string>

namespace zoltce_legacy {

// True when `stream` is a property set of a known format whose first
// section's values all fit their places; `stream` is then cut down to that
// section for libgsf, its code page named as iconv knows it.
bool PreparePropertySet(std::string& stream);

}  // namespace zoltce_legacy

#endif  // ZOLTCE_PLUGINS_LEGACY_PROPERTY_SET_H_
