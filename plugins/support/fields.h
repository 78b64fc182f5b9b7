#ifndef ZOLTCE_PLUGINS_SUPPORT_FIELDS_H_
#define ZOLTCE_PLUGINS_SUPPORT_FIELDS_H_

// Storing metadata fields in the JSON type their catalogue entry names:
// kind 0 as a string, kind 1 as an integer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

namespace zoltce_plugin {

// Stores `value` without surrounding blanks and as valid UTF-8; an empty
// value is left out rather than stored as "".
void SetString(Json::Value& out, const std::string& key, std::string_view value);

void SetInteger(Json::Value& out, const std::string& key, std::int64_t value);

// Lists such as authors or keywords are stored as one string, joined by ", ";
// empty items are dropped.
std::string JoinList(const std::vector<std::string>& items);

// Parses an ISO 8601 / W3C date ("2023-07-01", "2023-07-01T12:30:00Z",
// "2023-07-01T12:30:00.5+02:00") into seconds since the epoch. A time without
// a zone is taken as UTC; a date without a time as its midnight.
bool ParseW3CDateTime(std::string_view text, std::int64_t* seconds);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_FIELDS_H_
