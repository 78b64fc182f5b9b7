#ifndef ZOLTCE_PLUGINS_AUDIO_MIDI_H_
#define ZOLTCE_PLUGINS_AUDIO_MIDI_H_

// A Standard MIDI File, walked event by event for what it says about
// itself: its tempo map and length, time and key signature, names, the
// programs its channels play and whether it declares itself General MIDI.
// Notes are only looked at, never played. The walk is bounded in tracks,
// events and tempo changes; a delta time or a length longer than the
// format's four bytes, or an event running past its track, is damage.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/text_sink.h"

namespace zoltce_audio {

struct MidiTempo {
  std::uint64_t tick;
  std::uint32_t microsPerQuarter;
};

struct MidiSummary {
  int format = 0;
  std::uint16_t division = 0;  // ticks a quarter, or SMPTE frames and ticks
  // Every track was read to its end: only then are the length and the
  // tempo map the whole file's.
  bool complete = false;
  std::uint64_t endTick = 0;  // of the longest track
  std::vector<MidiTempo> tempos;
  std::string sequenceName;  // the first track's name
  std::string karaokeTitle;  // a karaoke file's first "@T" line
  std::string copyright;
  // The first time signature ("3/4"), when beatsPerBar is not 0.
  int beatsPerBar = 0;
  int beatUnit = 0;
  // The first key signature: sharps, or flats when negative.
  bool hasKey = false;
  int sharps = 0;
  bool minor = false;
  std::vector<std::string> instrumentNames;  // as the file names them
  std::vector<int> programs;  // in order of first use, percussion aside
  std::bitset<16> channelsPlayed;
  std::bitset<16> channelsProgrammed;
  bool systemOn = false;  // a General MIDI (1 or 2) System On message
};

// The General MIDI percussion channel, "channel 10".
constexpr int kPercussionChannel = 9;

// kNoHeader: no MIDI file, or one without its header, which leaves nothing
// to read.
enum class MidiRead { kRead, kNoHeader, kDamaged };

// Walks `data`, collecting its lyrics (lyric events, and the text events of
// karaoke files) in `lyrics`. When damaged, `summary` holds what was read
// until then.
MidiRead ParseMidi(std::string_view data, MidiSummary* summary, zoltce_plugin::TextSink& lyrics);

}  // namespace zoltce_audio

#endif  // ZOLTCE_PLUGINS_AUDIO_MIDI_H_
