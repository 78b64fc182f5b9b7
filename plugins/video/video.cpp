// Video plug-in: duration, pixel size, codecs, total, video and audio bit
// rates, sample rate and channels, and the title, artist, album, comment,
// genre, copyright, encoder and creation date from the tags of MP4 and
// QuickTime, Matroska and WebM, AVI, ASF, FLV, Ogg and MPEG program and
// transport streams. No text.
//
// The FFmpeg libraries' demuxers read the container; nothing is decoded. The
// file is read through an I/O context of our own (bounded_input.h) under a
// read budget and a deadline, and only the demuxers of the containers above
// may take it. Most containers describe their streams in their headers, and
// those are all that is read: an MP4 with its index at the end costs a seek
// to it and the index. Only where the headers say too little (transport and
// program streams, FLV) are the first packets parsed for the streams' own
// headers, with a probe budget and no decoder: decoders are off the codec
// whitelist.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "common/log.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/guard.h"
#include "video/bounded_input.h"
#include "video/packet_probe.h"
#include "video/streams.h"
#include "video/tags.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldRow;
using zoltce_video::BoundedInput;

namespace {

constexpr char kLogUnit[] = "plugin_video";

// The demuxers of the configured containers. A file that probes as anything
// else (a raw stream, an image, a playlist that would open other files) is
// refused.
constexpr char kDemuxers[] = "mov,matroska,webm,avi,asf,flv,ogg,mpeg,mpegts";
// No decoder matches: the streams' parameters come from headers and parsers.
constexpr char kNoDecoders[] = "none";
// Bytes looked at to tell the container, and read at most to learn streams
// the headers do not describe; stream time read at most for the same.
constexpr std::int64_t kProbeBytes = 1 << 20;
constexpr std::int64_t kAnalyzeMicroseconds = 5 * std::int64_t(AV_TIME_BASE);
// More streams than a film has; a file declaring more is refused.
constexpr std::int64_t kMaxStreams = 100;
// The largest single allocation the libraries may make (in this process;
// only the FFmpeg libraries allocate through it): an index or a tag claiming
// gigabytes fails here instead of reserving them.
constexpr std::size_t kMaxAllocationBytes = std::size_t(64) << 20;

// The tags, by the names the demuxers give them (each container's own names
// are mapped to these by the libraries), wherever the container keeps them
// (tags.h).
const FieldRow kTagFields[] = {
    {"title", CE::MD_TITLE, FieldKind::kString},
    {"artist", CE::MD_AUTHORS, FieldKind::kString},
    {"author", CE::MD_AUTHORS, FieldKind::kString},
    {"album", CE::MD_ALBUM, FieldKind::kString},
    {"comment", CE::MD_COMMENT, FieldKind::kString},
    {"description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"genre", CE::MD_MUSICAL_GENRE, FieldKind::kString},
    {"copyright", CE::MD_COPYRIGHT, FieldKind::kString},
    {"encoder", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {zoltce_video::kXiphVendorKey, CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {"creation_time", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"date", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
};

// A demuxer asking to open another file (a reference in an MP4, a segment
// of a playlist) gets nothing: only the file given is read.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct CloseFormat {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, CloseFormat>;

// The container of `input`, its headers read, or null.
FormatPtr OpenFormat(BoundedInput& input, const std::string& path) {
  AVIOContext* io = input.Context();
  AVFormatContext* format = io != nullptr ? avformat_alloc_context() : nullptr;
  if (format == nullptr) {
    CE::SetError(CE::ZOLT_CE_ERROR_NO_MEMORY);
    return nullptr;
  }
  format->pb = io;
  format->interrupt_callback = AVIOInterruptCB{BoundedInput::Interrupted, &input};
  format->io_open = RefuseOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kDemuxers, 0);
  av_dict_set(&options, "codec_whitelist", kNoDecoders, 0);
  const std::pair<const char*, std::int64_t> kLimits[] = {
      {"formatprobesize", kProbeBytes},
      {"probesize", kProbeBytes},
      {"analyzeduration", kAnalyzeMicroseconds},
      {"max_streams", kMaxStreams},
  };
  for (const auto& [name, value] : kLimits) av_dict_set_int(&options, name, value, 0);
  // On failure the context is freed, and `format` nulled.
  const int rc = avformat_open_input(&format, "", nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) ZOLT_LOG("Cannot open video, path=%s, error=%s", path.c_str(), ErrorText(rc).c_str());
  return FormatPtr(format);
}

// For containers whose headers say too little: the demuxer reads packets to
// find the streams and their duration (for transport streams, at the start
// and at the end), then the first packets are parsed again, under a budget
// of their own, for what it left out.
void ReadPackets(AVFormatContext& format, BoundedInput& input, const std::string& path) {
  const int rc = avformat_find_stream_info(&format, nullptr);
  if (rc < 0) ZOLT_LOG("Video streams not found, path=%s, error=%s", path.c_str(), ErrorText(rc).c_str());
  if (input.BudgetSpent()) ZOLT_LOG("Video read budget spent, path=%s", path.c_str());
  input.SetBudget(zoltce_video::kPacketReadBytes);
  zoltce_video::FillFromPackets(format);
}

bool ReadVideo(Json::Value& out, BoundedInput& input, const std::string& path) {
  const FormatPtr format = OpenFormat(input, path);
  if (!format) return false;
  if (zoltce_video::NeedsPackets(*format)) ReadPackets(*format, input, path);
  if (format->nb_streams == 0) {
    ZOLT_LOG("Video has no streams, path=%s", path.c_str());
    return false;
  }
  zoltce_video::AddStreamFields(out, *format);
  zoltce_plugin::ApplyFields(zoltce_video::TagLookup(*format), {kTagFields}, out);
  return true;
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value&) {
  // Damaged files are everyday input; the libraries' complaints about them
  // would only flood the worker's error stream.
  av_log_set_level(AV_LOG_QUIET);
  av_max_alloc(kMaxAllocationBytes);
  BoundedInput input(zoltce_video::kReadBudgetBytes, BoundedInput::Clock::now() + zoltce_video::kDeadline);
  if (!input.Open(path)) {
    ZOLT_LOG("Cannot open video, path=%s, %m", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const bool read = ReadVideo(out, input, path);
  if (input.BudgetSpent()) ZOLT_LOG("Video read budget spent, path=%s", path.c_str());
  if (input.DeadlinePassed()) ZOLT_LOG("Video deadline passed, path=%s", path.c_str());
  return read;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("video", Extract, out, path, cfg);
}
