#include "audio/stream_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <taglib/aiffproperties.h>
#include <taglib/apeproperties.h>
#include <taglib/asfproperties.h>
#include <taglib/flacproperties.h>
#include <taglib/mp4properties.h>
#include <taglib/mpcproperties.h>
#include <taglib/mpegproperties.h>
#include <taglib/opusproperties.h>
#include <taglib/speexproperties.h>
#include <taglib/trueaudioproperties.h>
#include <taglib/vorbisproperties.h>
#include <taglib/wavpackproperties.h>
#include <taglib/wavproperties.h>

#include "support/fields.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_audio {

namespace {

using TagLib::AudioProperties;

// ADTS frames averaged for the size of the rest: enough to even out a
// variable bit rate's first seconds, few enough to cost a few reads.
constexpr int kAdtsProbeFrames = 64;
constexpr int kAdtsHeaderBytes = 7;
constexpr int kAdtsSamplesPerFrame = 1024;
constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr int kId3HeaderBytes = 10;
constexpr int kFirstMpcVersion = 4;
constexpr int kLastMpcVersion = 8;
// A longer stream is a size that lies: a century.
constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;

// ---- Codec and bit depth, by TagLib's properties class -------------------

std::optional<std::string> MpegCodec(const TagLib::MPEG::Properties& p) {
  static const char* const kVersions[] = {"MPEG-1", "MPEG-2", "MPEG-2.5"};
  return std::string(kVersions[p.version()]) + " Layer " + std::to_string(p.layer());
}

std::optional<std::string> Mp4Codec(const TagLib::MP4::Properties& p) {
  switch (p.codec()) {
    case TagLib::MP4::Properties::AAC: return "AAC";
    case TagLib::MP4::Properties::ALAC: return "ALAC";
    default: return std::string();
  }
}

std::optional<std::string> AsfCodec(const TagLib::ASF::Properties& p) {
  if (!p.codecName().isEmpty()) return p.codecName().to8Bit(true);
  static const char* const kCodecs[] = {"", "Windows Media Audio 1", "Windows Media Audio 2",
                                        "Windows Media Audio 9 Pro", "Windows Media Audio 9 Lossless"};
  return kCodecs[p.codec()];
}

// The format tags of RIFF that are seen in the wild.
std::optional<std::string> WavCodec(const TagLib::RIFF::WAV::Properties& p) {
  struct Format {
    int tag;
    const char* name;
  };
  static const Format kFormats[] = {{1, "PCM"},    {2, "Microsoft ADPCM"}, {3, "IEEE float"}, {6, "A-law"},
                                    {7, "µ-law"},  {0x11, "IMA ADPCM"},    {0x50, "MPEG"},    {0x55, "MP3"},
                                    {0xFF, "AAC"}, {0x2000, "AC-3"}};
  for (const Format& format : kFormats) {
    if (format.tag == p.format()) return format.name;
  }
  return std::string();
}

std::optional<std::string> AiffCodec(const TagLib::RIFF::AIFF::Properties& p) {
  if (!p.isAiffC()) return "PCM";
  if (!p.compressionName().isEmpty()) return p.compressionName().to8Bit(true);
  return p.compressionType().size() == 0 ? std::string() : std::string(p.compressionType().data(), 4);
}

// TagLib takes any file named so for a Musepack stream of the oldest
// versions, whose header has no mark: the version number is the check.
std::optional<std::string> MpcCodec(const TagLib::MPC::Properties& p) {
  if (p.mpcVersion() < kFirstMpcVersion || p.mpcVersion() > kLastMpcVersion) return std::nullopt;
  return "Musepack SV" + std::to_string(p.mpcVersion());
}

// The bit depth of the classes that have one.
template <class P>
auto BitsOf(const P& p, int) -> decltype(p.bitsPerSample()) {
  return p.bitsPerSample();
}
template <class P>
int BitsOf(const P&, long) {
  return 0;
}

template <class P, const char* kName>
std::optional<std::string> Fixed(const P&) {
  return kName;
}

// Reads the codec and bit depth when `properties` is a `P`. A codec of
// nullopt says that the header is no stream of P's format: then nothing is
// known.
template <class P, std::optional<std::string> (*kCodec)(const P&)>
bool Describe(const AudioProperties& properties, StreamFacts* facts) {
  const P* specific = dynamic_cast<const P*>(&properties);
  if (specific == nullptr) return false;
  const std::optional<std::string> codec = kCodec(*specific);
  if (!codec) {
    *facts = StreamFacts();
    return true;
  }
  facts->codec = *codec;
  facts->bitsPerSample = BitsOf(*specific, 0);
  return true;
}

constexpr char kFlac[] = "FLAC";
constexpr char kVorbis[] = "Vorbis";
constexpr char kOpus[] = "Opus";
constexpr char kSpeex[] = "Speex";
constexpr char kMonkeys[] = "Monkey's Audio";
constexpr char kWavPack[] = "WavPack";
constexpr char kTrueAudio[] = "True Audio";

namespace T = TagLib;
using Describer = bool (*)(const AudioProperties&, StreamFacts*);
const Describer kDescribers[] = {
    Describe<T::MPEG::Properties, MpegCodec>,
    Describe<T::FLAC::Properties, Fixed<T::FLAC::Properties, kFlac>>,
    Describe<T::Vorbis::Properties, Fixed<T::Vorbis::Properties, kVorbis>>,
    Describe<T::Ogg::Opus::Properties, Fixed<T::Ogg::Opus::Properties, kOpus>>,
    Describe<T::Ogg::Speex::Properties, Fixed<T::Ogg::Speex::Properties, kSpeex>>,
    Describe<T::MP4::Properties, Mp4Codec>,
    Describe<T::ASF::Properties, AsfCodec>,
    Describe<T::RIFF::WAV::Properties, WavCodec>,
    Describe<T::RIFF::AIFF::Properties, AiffCodec>,
    Describe<T::APE::Properties, Fixed<T::APE::Properties, kMonkeys>>,
    Describe<T::WavPack::Properties, Fixed<T::WavPack::Properties, kWavPack>>,
    Describe<T::MPC::Properties, MpcCodec>,
    Describe<T::TrueAudio::Properties, Fixed<T::TrueAudio::Properties, kTrueAudio>>,
};

// ---- ADTS ---------------------------------------------------------------

unsigned Byte(const TagLib::ByteVector& bytes, unsigned i) { return static_cast<unsigned char>(bytes[i]); }

// Where the audio starts: after an ID3v2 tag, when there is one.
long AudioStart(TagLib::IOStream& stream) {
  stream.seek(0);
  const TagLib::ByteVector head = stream.readBlock(kId3HeaderBytes);
  if (head.size() < kId3HeaderBytes || !head.startsWith("ID3")) return 0;
  long size = 0;
  for (unsigned i = 6; i < 10; ++i) size = (size << 7) | (Byte(head, i) & 0x7F);
  const bool footer = (Byte(head, 5) & 0x10) != 0;
  return kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
}

struct AdtsHeader {
  int frameBytes;
  int sampleRate;
  int channels;
};

bool ReadAdtsHeader(const TagLib::ByteVector& bytes, AdtsHeader* header) {
  if (bytes.size() < kAdtsHeaderBytes || Byte(bytes, 0) != 0xFF || (Byte(bytes, 1) & 0xF6) != 0xF0) return false;
  const unsigned rateIndex = (Byte(bytes, 2) >> 2) & 0x0F;
  if (rateIndex >= sizeof(kAdtsRates) / sizeof(kAdtsRates[0])) return false;
  const unsigned channelConfig = ((Byte(bytes, 2) & 1) << 2) | (Byte(bytes, 3) >> 6);
  header->sampleRate = kAdtsRates[rateIndex];
  header->channels = channelConfig == 7 ? 8 : static_cast<int>(channelConfig);  // 0: told in the stream
  header->frameBytes = static_cast<int>(((Byte(bytes, 3) & 3) << 11) | (Byte(bytes, 4) << 3) | (Byte(bytes, 5) >> 5));
  return header->frameBytes >= kAdtsHeaderBytes;
}

}  // namespace

StreamFacts FactsOf(const AudioProperties& properties) {
  StreamFacts facts;
  facts.milliseconds = properties.lengthInMilliseconds();
  facts.kilobitsPerSecond = properties.bitrate();
  facts.sampleRate = properties.sampleRate();
  facts.channels = properties.channels();
  for (const Describer describe : kDescribers) {
    if (describe(properties, &facts)) break;
  }
  return facts;
}

bool ProbeAdts(TagLib::IOStream& stream, StreamFacts* facts) {
  const long start = AudioStart(stream);
  const long length = stream.length();
  AdtsHeader header{};
  std::int64_t frameBytes = 0;
  int frames = 0;
  for (long at = start; frames < kAdtsProbeFrames && at < length; at += header.frameBytes, ++frames) {
    stream.seek(at);
    if (!ReadAdtsHeader(stream.readBlock(kAdtsHeaderBytes), &header)) break;
    if (frames == 0) {
      facts->sampleRate = header.sampleRate;
      facts->channels = header.channels;
    }
    frameBytes += header.frameBytes;
  }
  if (frames == 0) return false;
  const double secondsPerFrame = static_cast<double>(kAdtsSamplesPerFrame) / facts->sampleRate;
  const double averageBytes = static_cast<double>(frameBytes) / frames;
  facts->milliseconds = std::llround(std::min((length - start) / averageBytes * secondsPerFrame, kMaxSeconds) * 1000);
  facts->kilobitsPerSecond = static_cast<int>(averageBytes * 8 / secondsPerFrame / 1000 + 0.5);
  facts->codec = "AAC";
  return true;
}

void StoreFacts(const StreamFacts& facts, Json::Value& out) {
  using zoltce_plugin::SetInteger;
  if (facts.milliseconds > 0) zoltce_plugin::SetDuration(out, CE::MD_DURATION_SECOND, facts.milliseconds / 1000.0);
  if (facts.kilobitsPerSecond > 0) {
    SetInteger(out, CE::MD_AUDIO_BIT_RATE, std::int64_t{facts.kilobitsPerSecond} * 1000);
  }
  if (facts.sampleRate > 0) SetInteger(out, CE::MD_AUDIO_SAMPLE_RATE, facts.sampleRate);
  if (facts.channels > 0) SetInteger(out, CE::MD_AUDIO_CHANNEL_COUNT, facts.channels);
  if (facts.bitsPerSample > 0) SetInteger(out, CE::MD_BITS_PER_SAMPLE, facts.bitsPerSample);
  zoltce_plugin::SetString(out, CE::MD_CODECS, facts.codec);
}

}  // namespace zoltce_audio
