#include "video/tags.h"

#include <cstring>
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

}  // namespace

zoltce_plugin::FieldLookup TagLookup(const AVFormatContext& format) {
  return [dictionaries = FileDictionaries(format)](std::string_view tag) {
    const std::string key(tag);
    zoltce_plugin::FieldValues values;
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
