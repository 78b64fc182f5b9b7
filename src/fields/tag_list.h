#ifndef ZOLTCE_SRC_FIELDS_TAG_LIST_H_
#define ZOLTCE_SRC_FIELDS_TAG_LIST_H_

// Decoding of the macOS user tags value: a binary property list whose root
// is an array of strings, one per tag ("name" or "name\ncolour").

#include <string>

namespace ZOLT {
namespace CONTENT_EXTRACT {

// Largest tags value read from any source. It equals the largest value one
// Linux extended attribute can hold (64 KiB), so no stored tag list is cut
// off; it keeps a planted value from driving an allocation and, as every
// nesting level of a binary property list takes at least five bytes, bounds
// the property-list parser's recursion to about 13,000 levels.
constexpr unsigned int kMaxUserTagsSize = 64 * 1024;

// Joins the tag names of the binary property list `buf` (`len` bytes, at
// most kMaxUserTagsSize) into `tags`, one blank between two names. Elements
// that are not strings are logged and skipped; a root that is not an array
// gives no tags. False, with "Error: failed to parsing bplist" logged, when
// the bytes are not a property list or are longer than the cap.
bool DecodeUserTags(const char* buf, unsigned int len, std::string* tags);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_SRC_FIELDS_TAG_LIST_H_
