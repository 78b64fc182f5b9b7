#include "fields/tag_list.h"

#include <plist/plist.h>

#include <memory>

#include "common/log.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {

constexpr char kLogUnit[] = "field_usertag";

// The text of one tag: up to the first line feed (or the string's end, a
// NUL included), without any blank.
std::string TagName(const char* value, uint64_t length) {
  std::string tag;
  for (uint64_t i = 0; i < length && value[i] != '\n' && value[i] != '\0'; ++i) {
    if (value[i] != ' ') tag += value[i];
  }
  return tag;
}

std::string JoinTags(plist_t root) {
  std::string tags;
  const uint32_t count = plist_get_node_type(root) == PLIST_ARRAY ? plist_array_get_size(root) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(root, i);
    if (item == nullptr) {
      ZOLT_LOG("Error: fail to get plist item index[%d]", static_cast<int>(i));
      continue;
    }
    if (plist_get_node_type(item) != PLIST_STRING) {
      ZOLT_LOG("Error: plist item not string node type index[%d]", static_cast<int>(i));
      continue;
    }
    // Taken with its length: the library's copying accessor aborts the
    // process on a string that holds a NUL.
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(item, &length);
    if (value == nullptr) {
      ZOLT_LOG("Error: fail to get string value index[%d]", static_cast<int>(i));
      continue;
    }
    const std::string tag = TagName(value, length);
    if (tags.empty()) {
      tags = tag;
    } else {
      tags += ' ';
      tags += tag;
    }
  }
  return tags;
}

}  // namespace

bool DecodeUserTags(const char* buf, unsigned int len, std::string* tags) {
  plist_t root = nullptr;
  if (len <= kMaxUserTagsSize) plist_from_bin(buf, len, &root);
  if (root == nullptr) {
    ZOLT_LOG("Error: failed to parsing bplist");
    return false;
  }
  // Released also when joining the names runs out of memory.
  const std::unique_ptr<void, void (*)(plist_t)> held(root, plist_free);
  *tags = JoinTags(root);
  return true;
}

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
