// Bytes as a sidecar or stream image (AppleDouble reader, Finder
// information, every attribute entry) and as a tags value (property-list
// decoding); the tags entry of a parsed image is decoded as well.
#include <cstdint>
#include <cstring>
#include <string>

#include "appledouble.h"
#include "fields/tag_list.h"
#include "zoltce/field.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const char kTagsName[] = "com.apple.metadata:_kMDItemUserTags";

// Reads every byte an entry claims, so a range outside the image shows.
unsigned Touch(const unsigned char* data, uint32_t length) {
  unsigned sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

void DecodeImage(const uint8_t* data, size_t size) {
  zoltplatform::AppleDoubleNeededSize(data, size);
  ZOLTEAS* handle = zoltplatform::AppleDoubleParse(data, size);
  if (handle == nullptr) return;
  volatile unsigned sink = CE::ZOLTFinderInfoColorGet(handle->header + ZOLTEAS_FINDER_INFO_OFFSET);
  for (uint32_t i = 0; i < handle->entryCount; ++i) {
    const ZOLTEAS_ENTRY& entry = handle->entries[i];
    sink = sink + Touch(handle->image + entry.offset, entry.length) + std::strlen(entry.name);
  }
  const int tags = zoltplatform::AppleDoubleFind(handle, kTagsName);
  if (tags >= 0) {
    std::string joined;
    const ZOLTEAS_ENTRY& entry = handle->entries[tags];
    CE::DecodeUserTags(reinterpret_cast<const char*>(handle->image + entry.offset), entry.length, &joined);
  }
  zoltplatform::AppleDoubleFree(handle);
}

}  // namespace

// Every run logs; the system log is no place for millions of messages.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeImage(data, size);
  if (size <= CE::kMaxUserTagsSize) {
    std::string joined;
    CE::DecodeUserTags(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size), &joined);
  }
  return 0;
}
