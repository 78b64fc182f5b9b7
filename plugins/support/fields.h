#ifndef ZOLTCE_PLUGINS_SUPPORT_FIELDS_H_
#define ZOLTCE_PLUGINS_SUPPORT_FIELDS_H_

// Storing metadata fields in the JSON type their catalogue entry names
// (value_type 0 string, 1 integer, 2 duration, 3 boolean, 4 text), and the
// one row type every plug-in maps its library's keys with.
//
// A plug-in's mapping is a table of rows {library key, catalogue key, kind};
// the kind names the converter from the library's text to the catalogue's
// type. Rows in order are fallbacks: the first row that yields a value for
// a catalogue key wins, so a later row for the same key is only tried when
// the earlier ones found nothing (or nothing that converts).
//
//   const FieldRow kTagFields[] = {
//       {"Exif.Image.Model", CE::MD_ACQUISITION_MODEL, FieldKind::kString},
//       {"Exif.Photo.DateTimeOriginal", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
//       {"Exif.Image.DateTime", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},  // fallback
//       {"Exif.Photo.FNumber", CE::MD_F_NUMBER, FieldKind::kNumber},              // "28/10" -> 3
//       {"Exif.Photo.Flash", CE::MD_FLASH_ON_OFF, FieldKind::kBoolean},           // bit 0: fired
//       {"Xmp.dc.subject", CE::MD_KEYWORDS, FieldKind::kList},
//   };
//
//   ApplyFields([&](std::string_view key) -> FieldValues { ...the library's values... },
//               {kTagFields}, out);
//
// ApplyFields refuses a table whose key is not in the catalogue or whose
// kind does not fit the key's value type (it throws, and ExtractGuarded
// turns that into the plug-in's failure), so every expected-JSON test of the
// plug-in fails on such a row, whichever fields its fixture holds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

namespace zoltce_plugin {

// Stores `value` without surrounding blanks and as valid UTF-8; an empty
// value is left out rather than stored as "". For value types 0 and 4.
void SetString(Json::Value& out, const std::string& key, std::string_view value);
void SetInteger(Json::Value& out, const std::string& key, std::int64_t value);
// Whole seconds as an integer, others as a number.
void SetDuration(Json::Value& out, const std::string& key, double seconds);
void SetBoolean(Json::Value& out, const std::string& key, bool value);

// Lists such as authors or keywords are stored as one string, joined by ", ";
// empty items are dropped.
std::string JoinList(const std::vector<std::string>& items);

enum class FieldKind {
  kString,        // the first non-blank value                         (string, text)
  kList,          // all values, joined by JoinList                     (string, text)
  kInteger,       // a decimal integer: "42", "-7"                      (integer)
  kOrdinal,       // a place, alone or of a total: "3", "3/12"          (integer)
  kNumber,        // decimal or rational, "2.8", "28/10", "1/250":     (integer: rounded;
                  //                                                    string: as a decimal)
  kDate,          // ISO 8601 / W3C or EXIF, to seconds since the epoch (integer)
  kYear,          // the year of what kDate reads: "2019-03-14", "1998" (integer)
  kDuration,      // "HH:MM:SS(.f)", "MM:SS", seconds "12.5" or "1/25" (duration)
  kMilliseconds,  // a count of milliseconds, stored as seconds        (duration)
  kBoolean,       // yes/no, true/false, on/off, or an integer whose
                  // lowest bit says it (EXIF's Flash: bit 0 "fired") (boolean)
};

struct FieldRow {
  const char* libraryKey;
  const std::string& key;  // catalogue key
  FieldKind kind;
};

// A table of rows: an array, or a part of one.
struct FieldRows {
  template <std::size_t N>
  FieldRows(const FieldRow (&rows)[N]) : begin(rows), end(rows + N) {}  // NOLINT: arrays convert
  FieldRows(const FieldRow* first, const FieldRow* last) : begin(first), end(last) {}
  const FieldRow* begin;
  const FieldRow* end;
};

// Every value a library holds under one of its keys, in its order; none when
// it holds nothing there.
using FieldValues = std::vector<std::string>;
using FieldLookup = std::function<FieldValues(std::string_view libraryKey)>;

// A library's keys with their values, gathered first (a properties part, a
// message's headers): LookupIn makes it the lookup of ApplyFields.
using FieldMap = std::map<std::string, FieldValues, std::less<>>;
FieldLookup LookupIn(const FieldMap& fields);

// The first row of `rows` for `libraryKey`, or null: for plug-ins that meet
// their library's keys one at a time, as a parser's events.
const FieldRow* FindFieldRow(FieldRows rows, std::string_view libraryKey);

// Converts `values` by `kind` to the type of the catalogue key `key` and
// stores it; false (and `out` unchanged) when nothing converts.
bool StoreField(Json::Value& out, const std::string& key, FieldKind kind, const FieldValues& values);

// Stores, for each row of `tables` in order, what the lookup yields for its
// library key, unless an earlier row already stored that catalogue key.
// What the file says replaces what `out` held, such as the file system's
// modification date. Throws std::logic_error on a row CheckFieldRows refuses.
void ApplyFields(const FieldLookup& lookup, std::initializer_list<FieldRows> tables, Json::Value& out);

// "" when every row's key is in the catalogue and its kind fits the key's
// value type; else what is wrong with the first row that does not.
std::string CheckFieldRows(FieldRows rows);

// `text` without blanks at either end.
std::string_view TrimBlanks(std::string_view text);

// The converters, for plug-ins that hold a value of their own and for tests.
// Each is false on text it cannot read; none accepts blanks inside a value.
bool ParseInteger(std::string_view text, std::int64_t* value);
// A place as tags give it, alone or before its total: "3", "3/12", "03/12".
bool ParseOrdinal(std::string_view text, std::int64_t* value);
// A finite decimal ("2.8", "-0.5", "1e3") or rational ("28/10"; "x/0" is not).
bool ParseNumber(std::string_view text, double* value);
// ISO 8601 / W3C ("2023-07-01", "2023-07-01T12:30:00.5+02:00") or EXIF
// ("2023:07:01 12:30:00") date and time, in seconds since the epoch. A time
// without a zone is taken as UTC; a date without a time as its midnight.
bool ParseDateTime(std::string_view text, std::int64_t* seconds);
bool ParseDuration(std::string_view text, double* seconds);
bool ParseBoolean(std::string_view text, bool* value);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_FIELDS_H_
