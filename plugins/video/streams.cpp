#include "video/streams.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "support/fields.h"
#include "video/packet_probe.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_video {

namespace {

// The stream of `type` a player starts with: the default one, else the
// first; never a cover picture.
const AVStream* MainStream(const AVFormatContext& format, AVMediaType type) {
  const AVStream* first = nullptr;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream* stream = format.streams[i];
    if (stream->codecpar->codec_type != type || IsPicture(*stream)) continue;
    if ((stream->disposition & AV_DISPOSITION_DEFAULT) != 0) return stream;
    if (first == nullptr) first = stream;
  }
  return first;
}

// The container's duration, else its longest stream's; in seconds, 0 when
// unknown.
double DurationSeconds(const AVFormatContext& format) {
  if (format.duration > 0) return static_cast<double>(format.duration) / AV_TIME_BASE;
  std::int64_t longest = 0;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
      longest = std::max(longest, av_rescale_q(stream.duration, stream.time_base, AV_TIME_BASE_Q));
    }
  }
  return static_cast<double>(longest) / AV_TIME_BASE;
}

// Bits per second of the whole file: the container's own figure, else its
// size over its duration.
std::int64_t TotalBitRate(const AVFormatContext& format, double seconds) {
  if (format.bit_rate > 0) return format.bit_rate;
  const std::int64_t bytes = avio_size(format.pb);
  if (bytes <= 0 || seconds <= 0) return 0;
  // A hostile duration of a microsecond would give more than an integer holds.
  const double rate = static_cast<double>(bytes) * 8 / seconds;
  return rate < 9e18 ? static_cast<std::int64_t>(rate) : 0;
}

bool IsShown(const AVStream& stream) {
  const AVMediaType type = stream.codecpar->codec_type;
  return !IsPicture(stream) &&
         (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE);
}

// The codecs of the pictures, sound and subtitles, each named once, in
// stream order.
std::string Codecs(const AVFormatContext& format) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    const AVCodecDescriptor* codec = IsShown(stream) ? avcodec_descriptor_get(stream.codecpar->codec_id) : nullptr;
    if (codec != nullptr && std::find(names.begin(), names.end(), codec->name) == names.end()) {
      names.push_back(codec->name);
    }
  }
  return zoltce_plugin::JoinList(names);
}

void SetPositive(Json::Value& out, const std::string& key, std::int64_t value) {
  if (value > 0) zoltce_plugin::SetInteger(out, key, value);
}

}  // namespace

void AddStreamFields(Json::Value& out, const AVFormatContext& format) {
  const double seconds = DurationSeconds(format);
  if (seconds > 0) zoltce_plugin::SetDuration(out, CE::MD_DURATION_SECOND, seconds);
  SetPositive(out, CE::MD_TOTAL_BIT_RATE, TotalBitRate(format, seconds));
  zoltce_plugin::SetString(out, CE::MD_CODECS, Codecs(format));
  if (const AVStream* video = MainStream(format, AVMEDIA_TYPE_VIDEO)) {
    SetPositive(out, CE::MD_PIXEL_WIDTH, video->codecpar->width);
    SetPositive(out, CE::MD_PIXEL_HEIGHT, video->codecpar->height);
    SetPositive(out, CE::MD_VIDEO_BIT_RATE, video->codecpar->bit_rate);
  }
  if (const AVStream* audio = MainStream(format, AVMEDIA_TYPE_AUDIO)) {
    SetPositive(out, CE::MD_AUDIO_SAMPLE_RATE, audio->codecpar->sample_rate);
    SetPositive(out, CE::MD_AUDIO_CHANNEL_COUNT, audio->codecpar->ch_layout.nb_channels);
    SetPositive(out, CE::MD_AUDIO_BIT_RATE, audio->codecpar->bit_rate);
  }
}

}  // namespace zoltce_video
