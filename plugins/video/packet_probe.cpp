#include "video/packet_probe.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace zoltce_video {

namespace {

// The sampling frequencies an ADTS header indexes.
const int kAdtsSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

void SetChannels(AVCodecParameters& par, int channels) {
  av_channel_layout_uninit(&par.ch_layout);
  av_channel_layout_default(&par.ch_layout, channels);
}

// AAC in ADTS frames, as transport streams carry it. Its parser leaves the
// sample rate and channels to the decoder (HE-AAC plays at twice the rate
// it declares); the frame header's own are what the stream declares.
void ReadAdtsHeader(const AVPacket& packet, AVCodecParameters& par) {
  const std::uint8_t* data = packet.data;
  if (packet.size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return;
  const unsigned rateIndex = (data[2] >> 2) & 0x0F;
  const int channels = ((data[2] & 0x01) << 2) | (data[3] >> 6);
  if (rateIndex >= std::size(kAdtsSampleRates) || channels == 0) return;
  par.sample_rate = kAdtsSampleRates[rateIndex];
  SetChannels(par, channels == 7 ? 8 : channels);
}

// MPEG-1 and MPEG-2 video declare their bit rate in the sequence header, in
// units of 400 bit/s (all ones: variable); the parser passes an MPEG-2
// stream's on only with a constant picture delay, which few streams give.
constexpr std::uint8_t kSequenceStart[] = {0, 0, 1, 0xB3};
constexpr std::ptrdiff_t kSequenceHeaderBytes = 11;  // the start code to the bit rate's last bits
constexpr std::int64_t kBitRateUnit = 400;
constexpr std::uint32_t kVariableBitRate = 0x3FFFF;

bool DeclaresSequenceBitRate(const AVCodecParameters& par) {
  return par.codec_id == AV_CODEC_ID_MPEG1VIDEO || par.codec_id == AV_CODEC_ID_MPEG2VIDEO;
}

// The bit rate of the sequence header in `packet`: 0 for a variable one, -1
// when no whole header is there.
std::int64_t SequenceBitRate(const AVPacket& packet) {
  const std::uint8_t* begin = packet.data;
  const std::uint8_t* end = begin + packet.size;
  const std::uint8_t* at = std::search(begin, end, std::begin(kSequenceStart), std::end(kSequenceStart));
  if (end - at < kSequenceHeaderBytes) return -1;
  const std::uint32_t value = (std::uint32_t{at[8]} << 10) | (std::uint32_t{at[9]} << 2) | (at[10] >> 6);
  return value == kVariableBitRate ? 0 : value * kBitRateUnit;
}

// A codec's parser over a codec context of its own that starts from the
// stream's parameters (whose extradata holds the H.264 parameter sets in
// FLV) and collects what the parser finds in the stream's headers.
class StreamParser {
 public:
  explicit StreamParser(const AVCodecParameters& par)
      : parser_(av_parser_init(par.codec_id)),
        context_(avcodec_alloc_context3(nullptr)),
        awaitsSequence_(DeclaresSequenceBitRate(par) && par.bit_rate <= 0) {
    if (parser_ != nullptr) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    if (context_ != nullptr && avcodec_parameters_to_context(context_, &par) < 0) avcodec_free_context(&context_);
  }
  ~StreamParser() {
    av_parser_close(parser_);
    avcodec_free_context(&context_);
  }
  StreamParser(const StreamParser&) = delete;
  StreamParser& operator=(const StreamParser&) = delete;

  // Whether the stream's bit rate waits for its sequence header.
  bool AwaitsSequence() const { return awaitsSequence_; }

  // Parses `packet` and stores in `par` what it still lacked.
  void Parse(const AVPacket& packet, AVCodecParameters& par) {
    if (par.codec_id == AV_CODEC_ID_AAC) ReadAdtsHeader(packet, par);
    if (awaitsSequence_) ReadSequenceHeader(packet, par);
    if (parser_ == nullptr || context_ == nullptr) return;
    std::uint8_t* frame = nullptr;
    int frameSize = 0;
    av_parser_parse2(parser_, context_, &frame, &frameSize, packet.data, packet.size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    if (par.width <= 0 && parser_->width > 0 && parser_->height > 0) {
      par.width = parser_->width;
      par.height = parser_->height;
    }
    if (par.sample_rate <= 0 && context_->sample_rate > 0) par.sample_rate = context_->sample_rate;
    if (par.ch_layout.nb_channels <= 0 && context_->ch_layout.nb_channels > 0) {
      SetChannels(par, context_->ch_layout.nb_channels);
    }
    if (par.bit_rate <= 0 && context_->bit_rate > 0) par.bit_rate = context_->bit_rate;
  }

 private:
  void ReadSequenceHeader(const AVPacket& packet, AVCodecParameters& par) {
    const std::int64_t bitRate = SequenceBitRate(packet);
    if (bitRate < 0) return;
    awaitsSequence_ = false;
    if (par.bit_rate <= 0 && bitRate > 0) par.bit_rate = bitRate;
  }

  AVCodecParserContext* parser_;
  AVCodecContext* context_;
  bool awaitsSequence_;
};

using Parsers = std::vector<std::unique_ptr<StreamParser>>;

// Whether packets of the stream are still wanted: for its parameters, or
// for the bit rate of a sequence header not yet seen.
bool Wanted(const AVStream& stream, const StreamParser* parser) {
  if (LacksParameters(stream)) return true;
  if (parser == nullptr) return DeclaresSequenceBitRate(*stream.codecpar) && stream.codecpar->bit_rate <= 0;
  return parser->AwaitsSequence();
}

bool AnyWanted(const AVFormatContext& format, const Parsers& parsers) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (Wanted(*format.streams[i], i < parsers.size() ? parsers[i].get() : nullptr)) return true;
  }
  return false;
}

bool AnyLacksParameters(const AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (LacksParameters(*format.streams[i])) return true;
  }
  return false;
}

}  // namespace

bool IsPicture(const AVStream& stream) { return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

bool LacksParameters(const AVStream& stream) {
  const AVCodecParameters& par = *stream.codecpar;
  switch (par.codec_type) {
    case AVMEDIA_TYPE_VIDEO: return !IsPicture(stream) && par.width <= 0;
    case AVMEDIA_TYPE_AUDIO: return par.sample_rate <= 0 || par.ch_layout.nb_channels <= 0;
    default: return false;
  }
}

bool NeedsPackets(const AVFormatContext& format) {
  if (format.nb_streams == 0 || (format.ctx_flags & AVFMTCTX_NOHEADER) != 0) return true;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (format.streams[i]->codecpar->codec_id == AV_CODEC_ID_NONE) return true;
  }
  return AnyLacksParameters(format);
}

void FillFromPackets(AVFormatContext& format) {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return;
  Parsers parsers;
  for (int n = 0; n < kMaxProbedPackets && AnyWanted(format, parsers) && av_read_frame(&format, packet) >= 0; ++n) {
    const auto index = static_cast<unsigned>(packet->stream_index);
    if (parsers.size() < format.nb_streams) parsers.resize(format.nb_streams);
    if (index < format.nb_streams && Wanted(*format.streams[index], parsers[index].get())) {
      AVCodecParameters& par = *format.streams[index]->codecpar;
      if (!parsers[index]) parsers[index] = std::make_unique<StreamParser>(par);
      parsers[index]->Parse(*packet, par);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

}  // namespace zoltce_video
