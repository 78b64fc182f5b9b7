#ifndef ZOLTCE_PLUGINS_FONT_NAMES_H_
#define ZOLTCE_PLUGINS_FONT_NAMES_H_

// What a font says about itself, under one set of keys whatever its format
// ("family", "full_name", "copyright", ...: the entries of the SFNT name
// table, see names.cpp): for the font plug-in's field table.

#include <ft2build.h>
#include FT_FREETYPE_H

#include "support/fields.h"

namespace zoltce_font {

// A font with an SFNT name table (TrueType, OpenType, collections, WOFF,
// WOFF2): for each entry, its text in the best language and encoding the
// table holds, decoded to UTF-8.
zoltce_plugin::FieldMap ReadSfntNames(FT_Face face);

// A PostScript font (Type 1): its FontInfo dictionary.
zoltce_plugin::FieldMap ReadPostScriptInfo(FT_Face face);

}  // namespace zoltce_font

#endif  // ZOLTCE_PLUGINS_FONT_NAMES_H_
