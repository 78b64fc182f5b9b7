#include "audio/midi.h"

#include <algorithm>

#include "support/utf8.h"

namespace zoltce_audio {

namespace {

// Bounds. Real files have tens of tracks and up to some million events;
// more is an attempt on the walk's time. The tempo map is kept whole, so
// its size is bounded too.
constexpr int kMaxTracks = 1024;
constexpr std::uint64_t kMaxEvents = 4000000;
constexpr std::size_t kMaxTempoChanges = 100000;
// Names beyond these counts or sizes are not names any more.
constexpr std::size_t kMaxInstrumentNames = 32;
constexpr std::size_t kMaxNameBytes = 256;
// A delta time or a length: seven bits a byte, at most four bytes.
constexpr int kMaxVarLenBytes = 4;

// A beat is at most a 64th note; a key has at most seven sharps or flats.
constexpr int kMaxBeatUnitPower = 6;
constexpr int kMaxSharps = 7;

constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kHeaderBytes = 6;

// Meta events.
enum Meta : std::uint8_t {
  kText = 0x01,
  kCopyright = 0x02,
  kTrackName = 0x03,
  kInstrumentName = 0x04,
  kLyric = 0x05,
  kEndOfTrack = 0x2F,
  kSetTempo = 0x51,
  kTimeSignature = 0x58,
  kKeySignature = 0x59,
};

class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}
  bool AtEnd() const { return pos_ >= data_.size(); }
  std::uint8_t Peek() const { return static_cast<std::uint8_t>(data_[pos_]); }

  bool Byte(std::uint8_t* value) {
    if (AtEnd()) return false;
    *value = Peek();
    ++pos_;
    return true;
  }
  bool VarLen(std::uint32_t* value) {
    *value = 0;
    for (int i = 0; i < kMaxVarLenBytes; ++i) {
      std::uint8_t byte = 0;
      if (!Byte(&byte)) return false;
      *value = (*value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return false;  // a fifth byte: overflow
  }
  std::string_view Rest() {
    const std::string_view rest = data_.substr(pos_);
    pos_ = data_.size();
    return rest;
  }
  bool Take(std::size_t size, std::string_view* bytes) {
    if (size > data_.size() - pos_) return false;
    *bytes = data_.substr(pos_, size);
    pos_ += size;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

std::uint32_t BigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

// MIDI's text is ASCII by the standard, often Latin-1 in the wild, and
// UTF-8 in files of today.
std::string TextOf(std::string_view bytes) {
  if (zoltce_plugin::IsValidUTF8(bytes)) return std::string(bytes);
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string Name(std::string_view bytes) {
  std::string name = TextOf(bytes);
  name.resize(zoltce_plugin::UTF8Boundary(name, kMaxNameBytes));
  return name;
}

void KeepFirst(std::string* field, std::string_view value) {
  if (field->empty()) *field = Name(value);
}

bool IsSystemOn(std::string_view sysex) {
  // F0 7E <device> 09 01 (General MIDI 1) or 09 03 (General MIDI 2) F7.
  return sysex.size() >= 4 && sysex[0] == 0x7E && sysex[2] == 0x09 && (sysex[3] == 0x01 || sysex[3] == 0x03);
}

class Walker {
 public:
  Walker(MidiSummary* summary, zoltce_plugin::TextSink& lyrics) : summary_(*summary), lyrics_(lyrics) {}

  // False on damage; true also when the event bound stopped the walk.
  bool Track(std::string_view body, bool first) {
    Cursor cursor(body);
    std::uint64_t tick = 0;
    std::uint8_t status = 0;
    while (!cursor.AtEnd()) {
      if (++events_ > kMaxEvents) {
        stopped_ = true;
        return true;
      }
      std::uint32_t delta = 0;
      if (!cursor.VarLen(&delta)) return false;
      tick += delta;
      summary_.endTick = std::max(summary_.endTick, tick);
      bool ended = false;
      if (!Event(cursor, tick, first, &status, &ended)) return false;
      if (ended) break;
    }
    return true;
  }

  bool Stopped() const { return stopped_; }

 private:
  bool Event(Cursor& cursor, std::uint64_t tick, bool first, std::uint8_t* status, bool* ended) {
    if (cursor.AtEnd()) return false;
    if (cursor.Peek() >= 0x80) cursor.Byte(status);
    // Data first: the running status of the last channel message.
    if (*status >= 0x80 && *status < 0xF0) return Channel(cursor, *status);
    const std::uint8_t kind = *status;
    *status = 0;  // system events cancel running status
    std::string_view data;
    if (kind == 0xFF) {
      std::uint8_t type = 0;
      std::uint32_t size = 0;
      if (!cursor.Byte(&type) || !cursor.VarLen(&size) || !cursor.Take(size, &data)) return false;
      *ended = type == kEndOfTrack;
      MetaEvent(type, data, tick, first);
      return true;
    }
    if (kind != 0xF0 && kind != 0xF7) return false;  // no other system event belongs in a file
    std::uint32_t size = 0;
    if (!cursor.VarLen(&size) || !cursor.Take(size, &data)) return false;
    if (kind == 0xF0 && IsSystemOn(data)) summary_.systemOn = true;
    return true;
  }

  bool Channel(Cursor& cursor, std::uint8_t status) {
    const int kind = status & 0xF0;
    const int channel = status & 0x0F;
    std::uint8_t first = 0, second = 0;
    if (!cursor.Byte(&first)) return false;
    if (kind != 0xC0 && kind != 0xD0 && !cursor.Byte(&second)) return false;
    if (kind == 0x90 && second > 0) summary_.channelsPlayed.set(channel);
    if (kind == 0xC0 && channel != kPercussionChannel) {
      summary_.channelsProgrammed.set(channel);
      std::vector<int>& programs = summary_.programs;
      if (std::find(programs.begin(), programs.end(), first & 0x7F) == programs.end()) programs.push_back(first & 0x7F);
    }
    return true;
  }

  void MetaEvent(std::uint8_t type, std::string_view data, std::uint64_t tick, bool first) {
    switch (type) {
      case kText: Text(data); break;
      case kCopyright: KeepFirst(&summary_.copyright, data); break;
      case kTrackName:
        if (first) KeepFirst(&summary_.sequenceName, data);
        break;
      case kInstrumentName: InstrumentName(data); break;
      case kLyric: lyrics_.Append(TextOf(data)); break;
      case kSetTempo: Tempo(data, tick); break;
      case kTimeSignature: TimeSignature(data); break;
      case kKeySignature: KeySignature(data); break;
      default: break;
    }
  }

  // Karaoke files: "@" lines of information after "@KMIDI KARAOKE FILE",
  // then the syllables; "\" starts a verse and "/" a line.
  void Text(std::string_view data) {
    if (data.substr(0, 2) == "@K") karaoke_ = true;
    if (!karaoke_) return;
    if (data.substr(0, 2) == "@T") KeepFirst(&summary_.karaokeTitle, data.substr(2));
    if (data.empty() || data[0] == '@') return;
    if (data[0] == '\\' || data[0] == '/') {
      lyrics_.Separate('\n');
      data.remove_prefix(1);
    }
    lyrics_.Append(TextOf(data));
  }

  void InstrumentName(std::string_view data) {
    std::vector<std::string>& names = summary_.instrumentNames;
    if (names.size() >= kMaxInstrumentNames) return;
    std::string name = Name(data);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }

  void Tempo(std::string_view data, std::uint64_t tick) {
    const std::uint32_t micros = data.size() == 3 ? BigEndian(data) : 0;
    if (micros == 0) return;
    if (summary_.tempos.size() >= kMaxTempoChanges) {
      stopped_ = true;  // the map is no longer the whole file's
      return;
    }
    summary_.tempos.push_back({tick, micros});
  }

  void TimeSignature(std::string_view data) {
    if (data.size() < 2 || summary_.beatsPerBar != 0) return;
    const int beats = static_cast<std::uint8_t>(data[0]);
    const int power = static_cast<std::uint8_t>(data[1]);
    if (beats == 0 || power > kMaxBeatUnitPower) return;
    summary_.beatsPerBar = beats;
    summary_.beatUnit = 1 << power;
  }

  void KeySignature(std::string_view data) {
    if (data.size() < 2 || summary_.hasKey) return;
    const int sharps = static_cast<std::int8_t>(data[0]);
    if (sharps < -kMaxSharps || sharps > kMaxSharps || (data[1] != 0 && data[1] != 1)) return;
    summary_.hasKey = true;
    summary_.sharps = sharps;
    summary_.minor = data[1] == 1;
  }

  MidiSummary& summary_;
  zoltce_plugin::TextSink& lyrics_;
  std::uint64_t events_ = 0;
  bool karaoke_ = false;
  bool stopped_ = false;
};

}  // namespace

MidiRead ParseMidi(std::string_view data, MidiSummary* summary, zoltce_plugin::TextSink& lyrics) {
  Cursor cursor(data);
  std::string_view id, header;
  if (!cursor.Take(4, &id) || id != "MThd" || !cursor.Take(4, &header) || BigEndian(header) < kHeaderBytes ||
      !cursor.Take(BigEndian(header), &header)) {
    return MidiRead::kNoHeader;
  }
  summary->format = static_cast<int>(BigEndian(header.substr(0, 2)));
  const std::uint32_t declared = BigEndian(header.substr(2, 2));
  summary->division = static_cast<std::uint16_t>(BigEndian(header.substr(4, 2)));
  Walker walker(summary, lyrics);
  std::uint32_t tracks = 0;
  // Chunks of other kinds are skipped, as the format asks. A file that ends
  // between chunks has no more tracks than it holds.
  while (tracks < declared && tracks < kMaxTracks && !walker.Stopped() && !cursor.AtEnd()) {
    std::string_view chunkHeader, body;
    if (!cursor.Take(kChunkHeaderBytes, &chunkHeader)) return MidiRead::kDamaged;
    const bool whole = cursor.Take(BigEndian(chunkHeader.substr(4)), &body);
    if (!whole) body = cursor.Rest();  // a cut file: its last chunk as far as it goes
    if (chunkHeader.substr(0, 4) != "MTrk") {
      if (!whole) return MidiRead::kDamaged;
      continue;
    }
    const bool read = walker.Track(body, tracks == 0);
    ++tracks;
    if (!read || !whole) return MidiRead::kDamaged;
  }
  summary->complete = tracks == declared && !walker.Stopped();
  return MidiRead::kRead;
}

}  // namespace zoltce_audio
