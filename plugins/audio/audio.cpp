// Audio plug-in: songs, recordings and MIDI sequences.
//
// Tagged audio (mp3, flac, ogg, oga, opus, spx, m4a, m4b, aac, wav, aif,
// aiff, wma, ape, wv, mpc) through TagLib: title, artists, album,
// composer, lyricist, genre, track number, recording year and date,
// comment, encoding application, tempo, key, copyright, publisher and
// language from the tags; length, bit rate (bit/s), sample rate, channels,
// bits per sample and codec from the stream's headers; the lyrics as text.
// TagLib reads through a stream with a budget of bytes, reads and stack
// depth (bounded_stream.h), so a file of gigabytes costs what its headers
// and tags cost, and hostile sizes and nesting end the read.
//
// MIDI files (mid, midi, kar) through the plug-in's own bounded walk
// (midi.h): length from the tempo map, tempo, time and key signature,
// title from the sequence's name, copyright, whether it is a General MIDI
// sequence, the instruments; lyrics and karaoke words as text.

#include <string>

#include "audio/readers.h"
#include "support/guard.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const char* const kMidiExtensions[] = {"mid", "midi", "kar"};

bool IsMidi(const std::string& ext) {
  for (const char* midi : kMidiExtensions) {
    if (ext == midi) return true;
  }
  return false;
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const std::string ext = CE::GetFileExtension(path, cfg);
  if (IsMidi(ext)) return zoltce_audio::ExtractMidi(out, path, cfg);
  return zoltce_audio::ExtractTagged(out, path, ext, cfg);
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("audio", Extract, out, path, cfg);
}
