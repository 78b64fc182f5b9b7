#ifndef ZOLTCE_PLUGINS_VIDEO_PACKET_PROBE_H_
#define ZOLTCE_PLUGINS_VIDEO_PACKET_PROBE_H_

// Stream parameters for containers whose headers do not describe their
// streams (MPEG transport and program streams, FLV): the picture size and
// the sample rate come from the streams' own headers (an H.264 sequence
// parameter set, an MPEG-2 sequence header, an audio frame header) in the
// first packets, through the codecs' parsers. Nothing is decoded.

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zoltce_video {

// Packets looked at, at most, for the parameters the headers left out: a
// second or two of a broadcast stream, whose first key frame (and its
// parameter sets) may come well after its first packet.
constexpr int kMaxProbedPackets = 512;
// Bytes read at most for them, beyond the file's read budget: the demuxer
// may have spent that on a damaged stream before it got this far.
constexpr std::uint64_t kPacketReadBytes = std::uint64_t(4) << 20;

bool IsPicture(const AVStream& stream);  // a cover picture, not a video

// Whether the stream's picture size, or its sample rate and channels, are
// still unknown; or its codec.
bool LacksParameters(const AVStream& stream);

// Whether the headers left the streams undescribed: none announced, or one
// that LacksParameters.
bool NeedsPackets(const AVFormatContext& format);

// Reads up to kMaxProbedPackets packets from where the demuxer stands and
// stores in each stream's parameters what its parser finds. The read
// position is left after them.
void FillFromPackets(AVFormatContext& format);

}  // namespace zoltce_video

#endif  // ZOLTCE_PLUGINS_VIDEO_PACKET_PROBE_H_
