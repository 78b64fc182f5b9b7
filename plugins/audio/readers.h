#ifndef ZOLTCE_PLUGINS_AUDIO_READERS_H_
#define ZOLTCE_PLUGINS_AUDIO_READERS_H_

// The plug-in's two readers: tagged audio through TagLib, and Standard MIDI
// Files through the plug-in's own parser. Each stores what it finds in
// `out`; false when the file is not of its kind or is damaged, with what
// was found until then kept.

#include <string>

#include <json/value.h>

namespace zoltce_audio {

// `ext` is the extension the engine chose the plug-in by.
bool ExtractTagged(Json::Value& out, const std::string& path, const std::string& ext, const Json::Value& cfg);
bool ExtractMidi(Json::Value& out, const std::string& path, const Json::Value& cfg);

}  // namespace zoltce_audio

#endif  // ZOLTCE_PLUGINS_AUDIO_READERS_H_
