#include "video/tags.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace zoltce_video {

namespace {

// The dictionaries that hold the file's tags, in the order they count.
std::vector<const AVDictionary*> FileDictionaries(const AVFormatContext& format) {
  if (av_dict_count(format.metadata) > 0) return {format.metadata};
  std::vector<const AVDictionary*> dictionaries;
  for (unsigned i = 0; i < format.nb_streams; ++i) dictionaries.push_back(format.streams[i]->metadata);
  return dictionaries;
}

// The comment headers of the Xiph codecs: a packet type, then the codec's
// name; a 32-bit little-endian length and the vendor follow.
const std::string_view kCommentHeaders[] = {{"\x81theora", 7}, {"\x03vorbis", 7}};
constexpr std::ptrdiff_t kLengthBytes = 4;

// The vendor of the first stream whose codec data holds a comment header,
// however that data is laced; "" when none does.
std::string XiphVendor(const AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVCodecParameters& par = *format.streams[i]->codecpar;
    if (par.extradata == nullptr || par.extradata_size <= 0) continue;
    const char* begin = reinterpret_cast<const char*>(par.extradata);
    const char* end = begin + par.extradata_size;
    for (const std::string_view header : kCommentHeaders) {
      const char* at = std::search(begin, end, header.begin(), header.end());
      if (end - at < static_cast<std::ptrdiff_t>(header.size()) + kLengthBytes) continue;
      const auto* length = reinterpret_cast<const std::uint8_t*>(at + header.size());
      const std::uint32_t bytes = length[0] | (length[1] << 8) | (length[2] << 16) | (std::uint32_t{length[3]} << 24);
      const char* vendor = at + header.size() + kLengthBytes;
      if (bytes > 0 && bytes <= kMaxTagBytes && bytes <= static_cast<std::size_t>(end - vendor)) {
        return std::string(vendor, bytes);
      }
    }
  }
  return {};
}

}  // namespace

zoltce_plugin::FieldLookup TagLookup(const AVFormatContext& format) {
  return [dictionaries = FileDictionaries(format), vendor = XiphVendor(format)](std::string_view tag) {
    const std::string key(tag);
    zoltce_plugin::FieldValues values;
    if (key == kXiphVendorKey) {
      if (!vendor.empty()) values.push_back(vendor);
      return values;
    }
    for (const AVDictionary* dictionary : dictionaries) {
      const AVDictionaryEntry* entry = av_dict_get(dictionary, key.c_str(), nullptr, 0);
      if (entry != nullptr && entry->value != nullptr && std::strlen(entry->value) <= kMaxTagBytes) {
        values.push_back(entry->value);
      }
    }
    return values;
  };
}

}  // namespace zoltce_video
