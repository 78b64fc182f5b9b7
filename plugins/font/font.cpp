// Font plug-in: TrueType and OpenType fonts (ttf, otf), collections (ttc,
// their first face), WOFF and WOFF2 web fonts, and Type 1 fonts in PFB
// segments, through FreeType. Fields: the full name as the title (else the
// family and the style), the family as the fonts, copyright, version, the
// designer as the authors (else the vendor), the vendor as the publishers,
// the description, the licence as the rights, the PostScript name as the
// identifier, and the creation and modification dates of the head table.
// No text. Bounds: the file's size and FreeType's memory (bounded_face.h),
// the name records walked (names.cpp); no glyph is loaded.

#include <cstdarg>
#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <freetype/ftlogging.h>

#include "common/log.h"
#include "font/bounded_face.h"
#include "font/names.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

constexpr char kLogUnit[] = "plugin_font";

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldMap;

// The keys of names.h, and the head table's dates.
const zoltce_plugin::FieldRow kFontFields[] = {
    {"full_name", CE::MD_TITLE, FieldKind::kString},
    {"family_and_style", CE::MD_TITLE, FieldKind::kString},
    {"typographic_family", CE::MD_FONTS, FieldKind::kString},
    {"family", CE::MD_FONTS, FieldKind::kString},
    {"copyright", CE::MD_COPYRIGHT, FieldKind::kString},
    {"version", CE::MD_VERSION, FieldKind::kString},
    {"designer", CE::MD_AUTHORS, FieldKind::kString},
    {"manufacturer", CE::MD_AUTHORS, FieldKind::kString},
    {"manufacturer", CE::MD_PUBLISHERS, FieldKind::kString},
    {"description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"license", CE::MD_RIGHTS, FieldKind::kString},
    {"postscript_name", CE::MD_IDENTIFIER, FieldKind::kString},
    {"created", CE::MD_CONTENT_CREATION_DATE, FieldKind::kInteger},
    {"modified", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kInteger},
};

// Seconds from 1904-01-01, where the head table counts from, to the epoch.
constexpr std::int64_t kSecondsFrom1904 = 2082844800;
// 9999-12-31T23:59:59Z.
constexpr std::int64_t kLastDate = 253402300799;

// Broken fonts are everyday input; FreeType's complaints about them would
// only flood the daemon's error stream. Failures show in the results.
void IgnoreFreeTypeMessage(const char*, const char*, va_list) {}

std::string FirstOf(const FieldMap& names, const char* key, const char* fallback) {
  auto found = names.find(key);
  if (found == names.end()) found = names.find(fallback);
  return found == names.end() ? std::string() : found->second.front();
}

// "Zolt Sans Semibold", for a font that names no full name. The style of a
// typographic family is its subfamily when it names none of its own.
void AddFamilyAndStyle(FieldMap& names) {
  const std::string family = FirstOf(names, "typographic_family", "family");
  const std::string style = FirstOf(names, "typographic_subfamily", "subfamily");
  if (!family.empty()) names["family_and_style"] = {style.empty() ? family : family + " " + style};
}

// A date of the head table (a 64-bit count of seconds, in two halves);
// none when it is unset, before the epoch or after the year 9999, where no
// digital font was or will be made.
void AddHeadDate(FieldMap& names, const char* key, const FT_ULong (&halves)[2]) {
  const auto since1904 =
      static_cast<std::int64_t>((std::uint64_t(halves[0] & 0xFFFFFFFF) << 32) | (halves[1] & 0xFFFFFFFF));
  if (since1904 <= kSecondsFrom1904 || since1904 - kSecondsFrom1904 > kLastDate) return;
  names[key] = {std::to_string(since1904 - kSecondsFrom1904)};
}

void AddHeadDates(FieldMap& names, FT_Face face) {
  const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
  if (head == nullptr) return;
  AddHeadDate(names, "created", head->Created);
  AddHeadDate(names, "modified", head->Modified);
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value&) {
  FT_Set_Log_Handler(IgnoreFreeTypeMessage);
  const zoltce_font::BoundedFace font(path);
  const FT_Face face = font.face();
  if (face == nullptr) {
    ZOLT_LOG("Cannot open font, path=%s, error=%s", path.c_str(), font.Problem().c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  FieldMap names;
  if (FT_IS_SFNT(face)) {
    names = zoltce_font::ReadSfntNames(face);
    AddHeadDates(names, face);
  } else {
    names = zoltce_font::ReadPostScriptInfo(face);
  }
  AddFamilyAndStyle(names);
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(names), {kFontFields}, out);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("font", Extract, out, path, cfg);
}
