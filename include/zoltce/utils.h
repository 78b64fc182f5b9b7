#ifndef ZOLTCE_UTILS_H_
#define ZOLTCE_UTILS_H_

// File name helpers.

#include <string>

#include <json/value.h>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// `s` with "A" to "Z" lowered (C locale, byte by byte); bytes of multi-byte
// UTF-8 sequences stay as they are.
ZOLTCE_EXPORT std::string ToLowerCase(const std::string& s);

// The lower-case extension of the file name of `path` (the text after its
// last "."), or the caller's override: a string member "ext" of `cfg`.
ZOLTCE_EXPORT std::string GetFileExtension(const std::string& path, const Json::Value& cfg);

// True when `path` (links followed) is a directory.
ZOLTCE_EXPORT bool IsDirPath(const std::string& path);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_UTILS_H_
