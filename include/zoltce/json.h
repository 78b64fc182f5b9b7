#ifndef ZOLTCE_JSON_H_
#define ZOLTCE_JSON_H_

// The three JSON operations every unit uses, on top of jsoncpp's reader and
// writer. Reading is strict: the whole text must be one JSON value (trailing
// NUL bytes aside, as a C string ends), and nothing throws.

#include <string>

#include <json/value.h>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// Parses `text` into `value`. False, with `value` unchanged, when the text is
// not one valid JSON value or nests deeper than jsoncpp's limit.
ZOLTCE_EXPORT bool fromString(Json::Value& value, const std::string& text);

// The same for the whole content of the file `path`; false also when the
// file cannot be read.
ZOLTCE_EXPORT bool fromFile(Json::Value& value, const std::string& path);

// The JSON text of `value`, on one line, UTF-8 left unescaped.
ZOLTCE_EXPORT std::string toString(const Json::Value& value);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_JSON_H_
