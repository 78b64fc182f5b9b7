/*
 * Moves text values from a library's keys into typed JSON fields, steered by tables of rows.
 * ApplyFields first checks the tables against the catalogue, then asks the lookup for each row's
 * values and hands them to StoreField. That finds the key's value type, has Convert parse the text
 * with the converters of fields.h, and copies the result to the output only if there is one. A row
 * that yields nothing leaves its catalogue key open for a later row.
 */
#include "support/fields.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "support/utf8.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_plugin {

namespace {

// These numbers are compared directly with the catalogue's `value_type`, so they must stay equal
// to the ones used there.
enum ValueType { kStringType = 0, kIntegerType = 1, kDurationType = 2, kBooleanType = 3, kTextType = 4 };

// Largest magnitude a double rounds to an int64 from without overflow.
constexpr double kMaxRoundable = 9.2e18;

// The catalogue's value type of `key`, or -1 when it is no catalogue key.
int ValueTypeOf(const std::string& key) {
  const CE::MetaMap& catalogue = *CE::GetMetaMap();
  const auto entry = catalogue.find(key);
  return entry == catalogue.end() ? -1 : entry->second->value_type;
}

// An unknown key arrives as -1, which fits no kind, so StoreField needs no separate test for it.
bool KindFits(FieldKind kind, int valueType) {
  switch (kind) {
    case FieldKind::kString:
    case FieldKind::kList: return valueType == kStringType || valueType == kTextType;
    case FieldKind::kInteger:
    case FieldKind::kOrdinal:
    case FieldKind::kDate:
    case FieldKind::kYear: return valueType == kIntegerType;
    case FieldKind::kNumber: return valueType == kIntegerType || valueType == kStringType;
    case FieldKind::kDuration:
    case FieldKind::kMilliseconds: return valueType == kDurationType;
    case FieldKind::kBoolean: return valueType == kBooleanType;
  }
  return false;
}

// The view points into `values`, which must outlive it; it is empty when all values are blank.
std::string_view FirstValue(const FieldValues& values) {
  for (const std::string& value : values) {
    const std::string_view trimmed = TrimBlanks(value);
    if (!trimmed.empty()) return trimmed;
  }
  return std::string_view();
}

// Six significant digits: "2.8" for 28/10, "0.004" for 1/250.
std::string Decimal(double value) {
  // to_chars writes no terminating zero, so the string's length comes from `result.ptr`. Six
  // digits with sign, point and exponent fit well within 32 bytes.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

bool StoreNumber(Json::Value& out, const std::string& key, int valueType, std::string_view text) {
  double number = 0;
  if (!ParseNumber(text, &number)) return false;
  // One kind serves two types: "28/10" becomes the string "2.8" or the integer 3.
  if (valueType == kStringType) {
    SetString(out, key, Decimal(number));
  } else {
    // llround has no defined result for a value outside its range, so such a number counts as not
    // converted.
    if (std::fabs(number) > kMaxRoundable) return false;
    SetInteger(out, key, std::llround(number));
  }
  return true;
}

// Converts the value for one of the catalogue's types; false when it does
// not convert.
bool Convert(Json::Value& out, const std::string& key, FieldKind kind, int valueType, const FieldValues& values) {
  // Blank values end here for every kind, lists included, so JoinList below has at least one item
  // to keep.
  const std::string_view first = FirstValue(values);
  if (first.empty()) return false;
  std::int64_t integer = 0;
  double seconds = 0;
  bool flag = false;
  switch (kind) {
    case FieldKind::kString: SetString(out, key, first); return true;
    case FieldKind::kList: SetString(out, key, JoinList(values)); return true;
    case FieldKind::kInteger:
      if (!ParseInteger(first, &integer)) return false;
      SetInteger(out, key, integer);
      return true;
    case FieldKind::kOrdinal:
      if (!ParseOrdinal(first, &integer)) return false;
      SetInteger(out, key, integer);
      return true;
    case FieldKind::kNumber: return StoreNumber(out, key, valueType, first);
    case FieldKind::kDate:
      if (!ParseDateTime(first, &integer)) return false;
      SetInteger(out, key, integer);
      return true;
    // ParseDateTime only validates here; `integer` is then overwritten with the year, so
    // "2019-03-14" stores 2019. The text is already trimmed, which puts the year at its start.
    case FieldKind::kYear:
      // A date's first four digits are its year.
      if (!ParseDateTime(first, &integer) || !ParseInteger(first.substr(0, 4), &integer)) return false;
      SetInteger(out, key, integer);
      return true;
    case FieldKind::kDuration:
      if (!ParseDuration(first, &seconds)) return false;
      SetDuration(out, key, seconds);
      return true;
    case FieldKind::kMilliseconds:
      if (!ParseNumber(first, &seconds) || seconds < 0) return false;
      // 1500 is stored as 1.5, and 2000 as the integer 2.
      SetDuration(out, key, seconds / 1000);
      return true;
    case FieldKind::kBoolean:
      if (!ParseBoolean(first, &flag)) return false;
      SetBoolean(out, key, flag);
      return true;
  }
  return false;
}

std::string RowProblem(const FieldRow& row) {
  const int valueType = ValueTypeOf(row.key);
  if (valueType < 0) return "\"" + row.key + "\" is not a catalogue key";
  if (!KindFits(row.kind, valueType)) {
    return "the kind of the row for " + std::string(row.libraryKey) + " does not fit the value type " +
           std::to_string(valueType) + " of " + row.key;
  }
  return std::string();
}

}  // namespace

// An empty value leaves whatever `out` already holds under the key.
void SetString(Json::Value& out, const std::string& key, std::string_view value) {
  value = TrimBlanks(value);
  if (value.empty()) return;
  std::string clean;
  AppendSanitizedUTF8(clean, value);
  out[key] = clean;
}

void SetInteger(Json::Value& out, const std::string& key, std::int64_t value) { out[key] = Json::Int64(value); }

void SetDuration(Json::Value& out, const std::string& key, double seconds) {
  // The bound comes before the cast because converting a double beyond the int64 range is
  // undefined; larger values stay doubles.
  if (seconds == std::floor(seconds) && std::fabs(seconds) <= kMaxRoundable) {
    out[key] = Json::Int64(seconds);
  } else {
    out[key] = seconds;
  }
}

void SetBoolean(Json::Value& out, const std::string& key, bool value) { out[key] = value; }

std::string JoinList(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    const std::string_view trimmed = TrimBlanks(item);
    if (trimmed.empty()) continue;
    // The separator depends on what was kept, not on the position, so {"", "a", " ", "b"} gives
    // "a, b".
    if (!joined.empty()) joined += ", ";
    joined.append(trimmed.data(), trimmed.size());
  }
  return joined;
}

bool StoreField(Json::Value& out, const std::string& key, FieldKind kind, const FieldValues& values) {
  const int valueType = ValueTypeOf(key);
  if (!KindFits(kind, valueType)) return false;
  Json::Value converted;
  // Converting into a scratch value keeps `out` untouched on failure. SetString may store nothing
  // without saying so, and reading a missing member with [] would add a null, hence the membership
  // test.
  if (!Convert(converted, key, kind, valueType, values) || !converted.isMember(key)) return false;
  out[key] = converted[key];
  return true;
}

void ApplyFields(const FieldLookup& lookup, std::initializer_list<FieldRows> tables, Json::Value& out) {
  // All tables are checked before the first lookup, so a bad row throws while `out` is still
  // unchanged.
  for (const FieldRows& rows : tables) {
    const std::string problem = CheckFieldRows(rows);
    if (!problem.empty()) throw std::logic_error(problem);
  }
  // Holds only keys stored by this call. Testing `out` instead would let values from before the
  // call block the file's own.
  std::set<std::string> stored;
  for (const FieldRows& rows : tables) {
    for (const FieldRow* row = rows.begin; row != rows.end; ++row) {
      if (stored.count(row->key) != 0) continue;
      const FieldValues values = lookup(row->libraryKey);
      // A key is marked only after a successful store: if the first row's date is "0000:00:00
      // 00:00:00", a later row for that key still gets its turn.
      if (!values.empty() && StoreField(out, row->key, row->kind, values)) stored.insert(row->key);
    }
  }
}

// The lookup keeps a reference to `fields`, so the map must outlive it; the values themselves are
// returned as copies.
FieldLookup LookupIn(const FieldMap& fields) {
  return [&fields](std::string_view libraryKey) {
    const auto found = fields.find(libraryKey);
    return found == fields.end() ? FieldValues() : found->second;
  };
}

const FieldRow* FindFieldRow(FieldRows rows, std::string_view libraryKey) {
  // Only the first match is returned, so further rows with the same library key are not reached
  // this way.
  for (const FieldRow* row = rows.begin; row != rows.end; ++row) {
    if (libraryKey == row->libraryKey) return row;
  }
  return nullptr;
}

std::string CheckFieldRows(FieldRows rows) {
  for (const FieldRow* row = rows.begin; row != rows.end; ++row) {
    std::string problem = RowProblem(*row);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

}  // namespace zoltce_plugin
