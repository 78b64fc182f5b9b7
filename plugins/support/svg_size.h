#ifndef ZOLTCE_PLUGINS_SUPPORT_SVG_SIZE_H_
#define ZOLTCE_PLUGINS_SUPPORT_SVG_SIZE_H_

// The pixel size of an SVG drawing, from the attributes of its root.

#include <string_view>

#include "support/markup_fields.h"

namespace zoltce_markup {

// Offers the pixel width, height and count of an <svg> root: its width and
// height in pixels (absolute units at 96 pixels an inch, as CSS has it),
// or, where either is missing or relative ("100%", "2em"), its viewBox's.
void OfferSvgSize(FieldCandidates& fields, std::string_view width, std::string_view height,
                  std::string_view viewBox);

}  // namespace zoltce_markup

#endif  // ZOLTCE_PLUGINS_SUPPORT_SVG_SIZE_H_
