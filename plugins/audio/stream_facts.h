#ifndef ZOLTCE_PLUGINS_AUDIO_STREAM_FACTS_H_
#define ZOLTCE_PLUGINS_AUDIO_STREAM_FACTS_H_

// What a file says about its audio stream, whoever read it: TagLib's audio
// properties, or the plug-in's own probe of a stream TagLib cannot time.

#include <cstdint>
#include <string>

#include <json/value.h>
#include <taglib/audioproperties.h>
#include <taglib/tiostream.h>

namespace zoltce_audio {

struct StreamFacts {
  std::int64_t milliseconds = 0;
  int kilobitsPerSecond = 0;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;  // 0 for the lossy codecs, which have none
  std::string codec;
};

// TagLib's generic properties, and the codec and bit depth of its
// format-specific class.
StreamFacts FactsOf(const TagLib::AudioProperties& properties);

// An ADTS stream of AAC frames (a ".aac" file), which TagLib 1.13 does not
// time: its first frames from the stream's position on, their average size
// spread over the rest of the stream. False when no frame is there.
bool ProbeAdts(TagLib::IOStream& stream, StreamFacts* facts);

// Stores the facts that are known: a zero is no value.
void StoreFacts(const StreamFacts& facts, Json::Value& out);

}  // namespace zoltce_audio

#endif  // ZOLTCE_PLUGINS_AUDIO_STREAM_FACTS_H_
