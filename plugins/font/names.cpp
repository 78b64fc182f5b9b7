#include "font/names.h"

#include <algorithm>
#include <map>
#include <string_view>

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TYPE1_TABLES_H

#include "support/utf8.h"

namespace zoltce_font {

namespace {

using zoltce_plugin::FieldMap;

// Name records walked. Real fonts have a few hundred at most (a dozen names
// in some tens of languages); each record walked loads its string, so this
// bounds the work of a table of thousands of records that share one long
// string.
constexpr FT_UInt kMaxNameRecords = 2048;

// The entries of the name table read, by ID, under the keys the plug-in's
// field table maps.
struct NameEntry {
  FT_UShort id;
  const char* key;
};

const NameEntry kNameEntries[] = {
    {TT_NAME_ID_COPYRIGHT, "copyright"},
    {TT_NAME_ID_FONT_FAMILY, "family"},
    {TT_NAME_ID_FONT_SUBFAMILY, "subfamily"},
    {TT_NAME_ID_FULL_NAME, "full_name"},
    {TT_NAME_ID_VERSION_STRING, "version"},
    {TT_NAME_ID_PS_NAME, "postscript_name"},
    {TT_NAME_ID_MANUFACTURER, "manufacturer"},
    {TT_NAME_ID_DESIGNER, "designer"},
    {TT_NAME_ID_DESCRIPTION, "description"},
    {TT_NAME_ID_LICENSE, "license"},
    {TT_NAME_ID_TYPOGRAPHIC_FAMILY, "typographic_family"},
    {TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY, "typographic_subfamily"},
};

// Mac Roman's upper half, 0x80 to 0xFF, in Unicode (Apple's mapping, with
// the euro sign at 0xDB and the Apple logo at 0xF0).
const char32_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

constexpr char32_t kReplacement = 0xFFFD;

// A Windows language ID names the language in its low ten bits, the region
// in the others.
constexpr FT_UShort kLanguageBits = 0x3FF;
constexpr FT_UShort kEnglish = 0x09;

void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t UnitAt(std::string_view bytes, std::size_t at) {
  return static_cast<char32_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A surrogate without its partner becomes U+FFFD; NULs, which some fonts
// pad their names with, and an odd last byte are dropped.
std::string FromUTF16BE(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    char32_t c = UnitAt(bytes, at);
    if (IsHighSurrogate(c) && at + 3 < bytes.size() && IsLowSurrogate(UnitAt(bytes, at + 2))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (UnitAt(bytes, at + 2) - 0xDC00);
      at += 2;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;
    }
    if (c != 0) AppendUTF8(text, c);
  }
  return text;
}

std::string FromMacRoman(std::string_view bytes) {
  std::string text;
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code != 0) AppendUTF8(text, code < 0x80 ? code : kMacRomanHigh[code - 0x80]);
  }
  return text;
}

// PostScript strings are bytes, in the fonts of their time mostly Latin-1:
// kept when they are UTF-8, else read as Latin-1.
std::string FromPostScript(std::string_view bytes) {
  if (zoltce_plugin::IsValidUTF8(bytes)) return std::string(bytes);
  std::string text;
  for (const char byte : bytes) AppendUTF8(text, static_cast<unsigned char>(byte));
  return text;
}

using Decoder = std::string (*)(std::string_view);

// Names of other encodings (the Mac's and Windows' CJK code pages) are
// left for a record of the same name that can be read.
Decoder DecoderOf(const FT_SfntName& name) {
  switch (name.platform_id) {
    case TT_PLATFORM_APPLE_UNICODE: return FromUTF16BE;
    case TT_PLATFORM_MACINTOSH: return name.encoding_id == TT_MAC_ID_ROMAN ? FromMacRoman : nullptr;
    case TT_PLATFORM_MICROSOFT:
      switch (name.encoding_id) {
        case TT_MS_ID_SYMBOL_CS:
        case TT_MS_ID_UNICODE_CS:
        case TT_MS_ID_UCS_4: return FromUTF16BE;
        default: return nullptr;
      }
    default: return nullptr;
  }
}

// Lower is better: English names for Windows, which most programs show,
// then the Unicode platform's, the Mac's English ones, and last whatever
// other language the font is named in.
int Preference(const FT_SfntName& name) {
  const bool windows = name.platform_id == TT_PLATFORM_MICROSOFT;
  if (windows && name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) return 0;
  if (windows && (name.language_id & kLanguageBits) == kEnglish) return 1;
  if (name.platform_id == TT_PLATFORM_APPLE_UNICODE) return 2;
  if (name.platform_id == TT_PLATFORM_MACINTOSH && name.language_id == TT_MAC_LANGID_ENGLISH) return 3;
  return 4;
}

const NameEntry* EntryOf(FT_UShort id) {
  for (const NameEntry& entry : kNameEntries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

struct Candidate {
  int preference;
  std::string text;
};

}  // namespace

FieldMap ReadSfntNames(FT_Face face) {
  std::map<const NameEntry*, Candidate> best;
  const FT_UInt count = std::min(FT_Get_Sfnt_Name_Count(face), kMaxNameRecords);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    const NameEntry* entry = EntryOf(name.name_id);
    const Decoder decode = DecoderOf(name);
    if (entry == nullptr || decode == nullptr) continue;
    const int preference = Preference(name);
    const auto found = best.find(entry);
    if (found != best.end() && found->second.preference <= preference) continue;
    std::string text = decode(std::string_view(reinterpret_cast<const char*>(name.string), name.string_len));
    if (!zoltce_plugin::TrimBlanks(text).empty()) best[entry] = {preference, std::move(text)};
  }
  FieldMap names;
  for (auto& [entry, candidate] : best) names[entry->key] = {std::move(candidate.text)};
  return names;
}

FieldMap ReadPostScriptInfo(FT_Face face) {
  FieldMap names;
  PS_FontInfoRec info;
  if (FT_Get_PS_Font_Info(face, &info) == 0) {
    const std::pair<const char*, const FT_String*> fields[] = {
        {"full_name", info.full_name},
        {"family", info.family_name},
        {"copyright", info.notice},
        {"version", info.version},
    };
    for (const auto& [key, value] : fields) {
      if (value != nullptr) names[key] = {FromPostScript(value)};
    }
  }
  // FreeType's own: the family when FontInfo names none, the style made of
  // the weight and the slant, the FontName.
  if (names.count("family") == 0 && face->family_name != nullptr) names["family"] = {FromPostScript(face->family_name)};
  if (face->style_name != nullptr) names["subfamily"] = {FromPostScript(face->style_name)};
  if (const char* fontName = FT_Get_Postscript_Name(face)) names["postscript_name"] = {FromPostScript(fontName)};
  return names;
}

}  // namespace zoltce_font
