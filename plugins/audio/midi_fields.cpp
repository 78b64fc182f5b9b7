// MIDI files (mid, midi, kar, and RIFF-wrapped "RMID" files): the fields of
// what the walk of midi.cpp found. The instruments are the file's own
// names and, for a General MIDI sequence, the General MIDI names of the
// programs its channels play. A sequence counts as General MIDI when it
// holds a GM System On message, or else, by its use of the percussion
// channel, when notes play on channel 10, which General MIDI keeps for
// drums (a heuristic: other standards drum there too).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/midi.h"
#include "audio/readers.h"
#include "common/log.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_plugin::SetString;

namespace zoltce_audio {

namespace {

constexpr char kLogUnit[] = "plugin_audio";

// Read from one file at most: MIDI files of real music stay below a few
// MiB. Past this the file's first part is read, and its length is unknown.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::size_t kRiffChunkHeaderBytes = 8;
constexpr std::uint32_t kDefaultMicrosPerQuarter = 500000;  // 120 beats a minute

const char* const kGeneralMidiPrograms[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1",
    "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
    "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)",
    "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)",
    "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot",
};

// The families of eight programs each.
const char* const kGeneralMidiFamilies[16] = {
    "Piano", "Chromatic Percussion", "Organ", "Guitar", "Bass", "Strings", "Ensemble", "Brass",
    "Reed", "Pipe", "Synth Lead", "Synth Pad", "Synth Effects", "Ethnic", "Percussive", "Sound Effects",
};
constexpr int kProgramsPerFamily = 8;
// Keys by their count of sharps, from seven flats (-7) on.
const char* const kMajorKeys[] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                  "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
const char* const kMinorKeys[] = {"Ab", "Eb", "Bb", "F", "C", "G", "D", "A",
                                  "E",  "B",  "F#", "C#", "G#", "D#", "A#"};
constexpr int kFlatsAtMost = 7;

const char kDrumKit[] = "Drum Kit";
const char kDrums[] = "Drums";

// Up to `max` bytes and one more, which tells that there was more.
bool ReadHead(const std::string& path, std::size_t max, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->resize(max + 1);
  std::size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes->resize(got);
  return true;
}

std::uint32_t LittleEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

// The Standard MIDI File in `file`: the whole of it, or the "data" chunk of
// a RIFF "RMID" file.
std::string_view StandardFile(std::string_view file) {
  if (file.size() < kRiffHeaderBytes || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "RMID") return file;
  std::size_t at = kRiffHeaderBytes;
  while (file.size() - at >= kRiffChunkHeaderBytes) {
    const std::uint32_t size = LittleEndian(file.substr(at + 4, 4));
    if (file.substr(at, 4) == "data") return file.substr(at + kRiffChunkHeaderBytes, size);
    at += kRiffChunkHeaderBytes;
    if (size > file.size() - at) break;
    at += size + (size & 1);
  }
  return std::string_view();
}

bool IsGeneralMidi(const MidiSummary& summary) {
  return summary.systemOn || summary.channelsPlayed.test(kPercussionChannel);
}

// The programs sounding: those set, and the first program (the piano) on
// melodic channels that play without being set.
std::vector<int> ProgramsPlayed(const MidiSummary& summary) {
  std::vector<int> programs = summary.programs;
  std::bitset<16> unset = summary.channelsPlayed & ~summary.channelsProgrammed;
  unset.reset(kPercussionChannel);
  if (unset.any() && std::find(programs.begin(), programs.end(), 0) == programs.end()) programs.push_back(0);
  return programs;
}

void StoreInstruments(const MidiSummary& summary, Json::Value& out) {
  std::vector<std::string> names = summary.instrumentNames;
  std::vector<std::string> families;
  if (IsGeneralMidi(summary)) {
    for (const int program : ProgramsPlayed(summary)) {
      names.push_back(kGeneralMidiPrograms[program]);
      const std::string family = kGeneralMidiFamilies[program / kProgramsPerFamily];
      if (std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
    }
    if (summary.channelsPlayed.test(kPercussionChannel)) {
      names.push_back(kDrumKit);
      families.push_back(kDrums);
    }
  }
  SetString(out, CE::MD_MUSICAL_INSTRUMENT_NAME, zoltce_plugin::JoinList(names));
  SetString(out, CE::MD_MUSICAL_INSTRUMENT_CATEGORY, zoltce_plugin::JoinList(families));
}

// The microseconds a quarter lasts at the start: the file's tempo at tick 0,
// or the format's default of 120 beats a minute.
std::uint32_t StartTempo(const MidiSummary& summary) {
  for (const MidiTempo& tempo : summary.tempos) {
    if (tempo.tick == 0) return tempo.microsPerQuarter;
  }
  return kDefaultMicrosPerQuarter;
}

// The length in seconds, from the tempo map or the SMPTE time base; 0 when
// the time base is none.
double MidiSeconds(const MidiSummary& summary) {
  if (summary.division & 0x8000) {
    // SMPTE: frames a second (29 stands for 29.97) and ticks a frame.
    const int fps = -static_cast<std::int8_t>(summary.division >> 8);
    const int ticksPerFrame = summary.division & 0xFF;
    const double rate = fps == 29 ? 30000.0 / 1001 : fps;
    return rate > 0 && ticksPerFrame > 0 ? summary.endTick / (rate * ticksPerFrame) : 0;
  }
  const double ticksPerQuarter = summary.division;
  if (ticksPerQuarter == 0) return 0;
  std::vector<MidiTempo> map = summary.tempos;
  std::stable_sort(map.begin(), map.end(), [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
  double micros = 0;
  std::uint64_t at = 0;
  std::uint32_t tempo = kDefaultMicrosPerQuarter;
  for (const MidiTempo& change : map) {
    if (change.tick >= summary.endTick) break;
    micros += static_cast<double>(change.tick - at) * tempo;
    at = change.tick;
    tempo = change.microsPerQuarter;
  }
  micros += static_cast<double>(summary.endTick - at) * tempo;
  return micros / ticksPerQuarter / 1e6;
}

// "3/4"
std::string TimeSignature(const MidiSummary& summary) {
  if (summary.beatsPerBar == 0) return std::string();
  return std::to_string(summary.beatsPerBar) + "/" + std::to_string(summary.beatUnit);
}

// "E minor"
std::string KeySignature(const MidiSummary& summary) {
  if (!summary.hasKey) return std::string();
  const int index = summary.sharps + kFlatsAtMost;
  return summary.minor ? std::string(kMinorKeys[index]) + " minor" : std::string(kMajorKeys[index]) + " major";
}

void StoreSummary(const MidiSummary& summary, Json::Value& out) {
  SetString(out, CE::MD_TITLE, summary.sequenceName.empty() ? summary.karaokeTitle : summary.sequenceName);
  SetString(out, CE::MD_COPYRIGHT, summary.copyright);
  SetString(out, CE::MD_TIME_SIGNATURE, TimeSignature(summary));
  SetString(out, CE::MD_KEY_SIGNATURE, KeySignature(summary));
  const bool smpte = (summary.division & 0x8000) != 0;
  // Tempo means beats, which SMPTE time has only when the file says them.
  if (!smpte || !summary.tempos.empty()) {
    zoltce_plugin::SetInteger(out, CE::MD_TEMPO, std::lround(60e6 / StartTempo(summary)));
  }
  const double seconds = MidiSeconds(summary);
  if (summary.complete && seconds > 0) {
    zoltce_plugin::SetDuration(out, CE::MD_DURATION_SECOND, std::round(seconds * 1000) / 1000);
  }
  zoltce_plugin::SetBoolean(out, CE::MD_GENERAL_MIDI_SEQUENCE, IsGeneralMidi(summary));
  StoreInstruments(summary, out);
}

}  // namespace

bool ExtractMidi(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  std::string bytes;
  if (!ReadHead(path, kMaxFileBytes, &bytes)) {
    ZOLT_LOG("Cannot open midi file, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const bool cut = bytes.size() > kMaxFileBytes;
  if (cut) bytes.resize(kMaxFileBytes);
  MidiSummary summary;
  zoltce_plugin::TextSink lyrics(zoltce_plugin::TextLimit(cfg));
  const MidiRead read = ParseMidi(StandardFile(bytes), &summary, lyrics);
  if (read == MidiRead::kNoHeader) {
    ZOLT_LOG("No midi header, path=%s", path.c_str());
    return false;
  }
  StoreSummary(summary, out);
  lyrics.Store(out);
  if (cut) {
    ZOLT_LOG("Midi file read in part, path=%s", path.c_str());
    return true;
  }
  if (read == MidiRead::kDamaged) ZOLT_LOG("Damaged midi file, path=%s", path.c_str());
  return read == MidiRead::kRead;
}

}  // namespace zoltce_audio
