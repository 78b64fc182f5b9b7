// Makes the test fixtures of the video plug-in: a few seconds of made-up
// streams in each container, muxed by the FFmpeg libraries themselves, with
// tags. Nothing is encoded: each packet is a hand-made frame whose headers
// say what a demuxer or parser looks at (an H.264 SPS, an MPEG-2 sequence
// header, ADTS and MPEG audio frame headers, Theora and Opus headers) and
// whose payload is filler.
//
//   libs=$(pkg-config --cflags --libs libavformat libavcodec libavutil)
//   c++ -std=c++17 samples/make_video_samples.cpp $libs -o /tmp/make_video_samples
//   /tmp/make_video_samples tests/data/plugins/video
//
// The muxers run in bit-exact mode, so the output is the same on every run of
// the same library version; the files are kept in the repository, so run it
// again only after changing it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Tags = std::vector<std::pair<std::string, std::string>>;

// ---- bit writing for the H.264 and MPEG headers ----------------------------

class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Ue(std::uint32_t value) {  // Exp-Golomb, unsigned
    const std::uint32_t coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    Bits(0, length);
    Bits(coded, length + 1);
  }
  void TrailingBits() {
    Bit(1);
    while (used_ != 0) Bit(0);
  }
  void ByteAlign() {
    while (used_ != 0) Bit(0);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void Bit(std::uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(bit << (7 - used_));
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

void AppendBE(Bytes& to, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendLE(Bytes& to, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes Filler(std::size_t size, std::uint8_t seed) {
  Bytes filler(size);
  for (std::size_t i = 0; i < size; ++i) filler[i] = static_cast<std::uint8_t>(seed + 37 * i) | 0x10;
  return filler;
}

// ---- H.264 -----------------------------------------------------------------

// A NAL unit with emulation prevention, as it is stored.
Bytes Nal(std::uint8_t header, const Bytes& rbsp) {
  Bytes nal{header};
  int zeros = 0;
  for (const std::uint8_t byte : rbsp) {
    if (zeros == 2 && byte <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// Baseline profile, level 3.0, picture order by frame, no VUI.
Bytes H264Sps(int width, int height) {
  BitWriter w;
  w.Bits(66, 8);
  w.Bits(0xC0, 8);
  w.Bits(30, 8);
  w.Ue(0);  // seq_parameter_set_id
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(2);  // pic_order_cnt_type
  w.Ue(1);  // max_num_ref_frames
  w.Bits(0, 1);
  w.Ue(static_cast<std::uint32_t>(width / 16 - 1));
  w.Ue(static_cast<std::uint32_t>(height / 16 - 1));
  w.Bits(1, 1);  // frame_mbs_only_flag
  w.Bits(1, 1);  // direct_8x8_inference_flag
  w.Bits(0, 1);  // frame_cropping_flag
  w.Bits(0, 1);  // vui_parameters_present_flag
  w.TrailingBits();
  return Nal(0x67, w.bytes());
}

Bytes H264Pps() {
  BitWriter w;
  w.Ue(0);
  w.Ue(0);
  w.Bits(0, 2);
  w.Ue(0);
  w.Ue(0);
  w.Ue(0);
  w.Bits(0, 3);
  w.Ue(0);  // se(0) codes as ue(0)
  w.Ue(0);
  w.Ue(0);
  w.Bits(1, 1);  // deblocking_filter_control_present_flag
  w.Bits(0, 2);
  w.TrailingBits();
  return Nal(0x68, w.bytes());
}

Bytes H264Slice(int frame) {
  const bool idr = frame == 0;
  BitWriter w;
  w.Ue(0);             // first_mb_in_slice
  w.Ue(idr ? 7 : 5);   // slice_type: I or P, all slices alike
  w.Ue(0);             // pic_parameter_set_id
  w.Bits(static_cast<std::uint32_t>(frame % 16), 4);
  if (idr) {
    w.Ue(0);  // idr_pic_id
  } else {
    w.Bits(0, 1);  // num_ref_idx_active_override_flag
    w.Bits(0, 1);  // ref_pic_list_modification_flag_l0
  }
  w.Bits(0, idr ? 2 : 1);  // dec_ref_pic_marking
  w.Ue(0);                 // slice_qp_delta
  w.Ue(1);                 // disable_deblocking_filter_idc
  w.ByteAlign();
  Bytes rbsp = w.bytes();
  Append(rbsp, Filler(12, static_cast<std::uint8_t>(frame)));
  rbsp.push_back(0x80);
  return Nal(idr ? 0x65 : 0x41, rbsp);
}

Bytes AvcC(int width, int height) {
  const Bytes sps = H264Sps(width, height), pps = H264Pps();
  Bytes avcc{1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  AppendBE(avcc, static_cast<std::uint32_t>(sps.size()), 2);
  Append(avcc, sps);
  avcc.push_back(1);
  AppendBE(avcc, static_cast<std::uint32_t>(pps.size()), 2);
  Append(avcc, pps);
  return avcc;
}

// Length-prefixed, as MP4, Matroska and FLV store it.
Bytes H264FrameAvcc(int frame, int, int) {
  const Bytes slice = H264Slice(frame);
  Bytes out;
  AppendBE(out, static_cast<std::uint32_t>(slice.size()), 4);
  Append(out, slice);
  return out;
}

// Start codes, as a transport stream carries it, parameter sets first.
Bytes H264FrameAnnexB(int frame, int width, int height) {
  const Bytes startCode{0, 0, 0, 1};
  Bytes out;
  if (frame == 0) {
    for (const Bytes& nal : {H264Sps(width, height), H264Pps()}) {
      Append(out, startCode);
      Append(out, nal);
    }
  }
  Append(out, startCode);
  Append(out, H264Slice(frame));
  return out;
}

// ---- MPEG-2 video ----------------------------------------------------------

// A sequence header (25 frames/s, 2 Mbit/s) and its MPEG-2 extension before
// the first picture; each picture a header and one slice of filler.
Bytes Mpeg2Frame(int frame, int width, int height) {
  BitWriter w;
  if (frame == 0) {
    w.Bits(0x1B3, 32);
    w.Bits(static_cast<std::uint32_t>(width), 12);
    w.Bits(static_cast<std::uint32_t>(height), 12);
    w.Bits(1, 4);           // square pixels
    w.Bits(3, 4);           // 25 frames/s
    w.Bits(2000000 / 400, 18);
    w.Bits(1, 1);
    w.Bits(112, 10);        // vbv_buffer_size
    w.Bits(0, 3);
    w.Bits(0x1B5, 32);
    w.Bits(1, 4);           // sequence extension
    w.Bits(0x48, 8);        // main profile, main level
    w.Bits(1, 1);           // progressive
    w.Bits(1, 2);           // 4:2:0
    w.Bits(0, 4);
    w.Bits(0, 12);
    w.Bits(1, 1);
    w.Bits(0, 8);
    w.Bits(0, 1);
    w.Bits(0, 7);
  }
  w.Bits(0x100, 32);
  w.Bits(static_cast<std::uint32_t>(frame % 1024), 10);
  w.Bits(frame == 0 ? 1 : 2, 3);
  w.Bits(0xFFFF, 16);
  if (frame != 0) w.Bits(0b0111, 4);  // full_pel_forward_vector, forward_f_code
  w.Bits(0, 1);
  w.ByteAlign();
  w.Bits(0x101, 32);
  Bytes out = w.bytes();
  Append(out, Filler(16, static_cast<std::uint8_t>(frame)));
  return out;
}

// ---- other video -----------------------------------------------------------

Bytes Vp8Frame(int frame, int width, int height) {
  const bool key = frame == 0;
  const std::uint32_t firstPartSize = 10;
  Bytes out;
  AppendLE(out, (key ? 0u : 1u) | (1u << 4) | (firstPartSize << 5), 3);
  if (key) {
    Append(out, {0x9D, 0x01, 0x2A});
    AppendLE(out, static_cast<std::uint32_t>(width), 2);
    AppendLE(out, static_cast<std::uint32_t>(height), 2);
  }
  Append(out, Filler(14, static_cast<std::uint8_t>(frame)));
  return out;
}

// Theora data packets: the first bit clear, the second clear on key frames.
Bytes TheoraFrame(int frame, int, int) {
  Bytes out{static_cast<std::uint8_t>(frame == 0 ? 0x00 : 0x40)};
  Append(out, Filler(14, static_cast<std::uint8_t>(frame)));
  return out;
}

Bytes PlainFrame(int frame, int, int) { return Filler(20, static_cast<std::uint8_t>(frame)); }

// The three Theora headers, each after its 16-bit length, as the Ogg muxer
// takes them: identification (version 3.2.1, the picture size, 5 frames/s,
// key frame shift 6), comment (the muxer writes the tags in its place) and
// a token setup header.
Bytes TheoraExtradata(int width, int height) {
  BitWriter id;
  for (const char c : std::string("\x80theora")) id.Bits(static_cast<std::uint8_t>(c), 8);
  id.Bits(0x030201, 24);
  id.Bits(static_cast<std::uint32_t>((width + 15) / 16), 16);
  id.Bits(static_cast<std::uint32_t>((height + 15) / 16), 16);
  id.Bits(static_cast<std::uint32_t>(width), 24);
  id.Bits(static_cast<std::uint32_t>(height), 24);
  id.Bits(0, 16);
  id.Bits(5, 32);
  id.Bits(1, 32);
  id.Bits(1, 24);
  id.Bits(1, 24);
  id.Bits(0, 8);
  id.Bits(0, 24);
  id.Bits(32, 6);
  id.Bits(6, 5);
  id.Bits(0, 5);
  Bytes comment{0x81, 't', 'h', 'e', 'o', 'r', 'a'};
  AppendLE(comment, 0, 4);
  AppendLE(comment, 0, 4);
  Bytes setup{0x82, 't', 'h', 'e', 'o', 'r', 'a'};
  Append(setup, Filler(16, 3));
  Bytes out;
  for (const Bytes* header : {&id.bytes(), static_cast<const Bytes*>(&comment), static_cast<const Bytes*>(&setup)}) {
    AppendBE(out, static_cast<std::uint32_t>(header->size()), 2);
    Append(out, *header);
  }
  return out;
}

// ---- audio -----------------------------------------------------------------

// AAC-LC AudioSpecificConfig.
Bytes AacConfig(int sampleRateIndex, int channels) {
  BitWriter w;
  w.Bits(2, 5);
  w.Bits(static_cast<std::uint32_t>(sampleRateIndex), 4);
  w.Bits(static_cast<std::uint32_t>(channels), 4);
  w.Bits(0, 3);
  return w.bytes();
}

Bytes AacRaw(int frame) { return Filler(12, static_cast<std::uint8_t>(frame)); }

Bytes AacAdts(int sampleRateIndex, int channels, int frame) {
  const Bytes raw = AacRaw(frame);
  const std::uint32_t length = static_cast<std::uint32_t>(raw.size() + 7);
  BitWriter w;
  w.Bits(0xFFF, 12);
  w.Bits(0, 1);  // MPEG-4
  w.Bits(0, 2);
  w.Bits(1, 1);  // no CRC
  w.Bits(1, 2);  // AAC-LC
  w.Bits(static_cast<std::uint32_t>(sampleRateIndex), 4);
  w.Bits(0, 1);
  w.Bits(static_cast<std::uint32_t>(channels), 3);
  w.Bits(0, 4);
  w.Bits(length, 13);
  w.Bits(0x7FF, 11);
  w.Bits(0, 2);
  Bytes out = w.bytes();
  Append(out, raw);
  return out;
}

// An MPEG-1 audio frame of 32 kbit/s at 48 kHz, stereo: 96 bytes for
// layers II and III alike.
Bytes MpegAudioFrame(int layer, int frame) {
  const std::uint8_t layerBits = layer == 2 ? 0xFD : 0xFB;
  Bytes out{0xFF, layerBits, 0x14, 0x04};
  Append(out, Filler(92, static_cast<std::uint8_t>(frame)));
  return out;
}

// OpusHead: version 1, the channels, 312 samples pre-skip, 48 kHz input.
Bytes OpusHead(int channels) {
  Bytes head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels)};
  AppendLE(head, 312, 2);
  AppendLE(head, 48000, 4);
  AppendLE(head, 0, 2);
  head.push_back(0);
  return head;
}

// One 20 ms CELT frame, stereo.
Bytes OpusPacket(int frame) {
  Bytes out{0xFC};
  Append(out, Filler(10, static_cast<std::uint8_t>(frame)));
  return out;
}

// ---- the samples -----------------------------------------------------------

enum class VideoKind { kH264Avcc, kH264AnnexB, kMpeg2, kVp8, kTheora, kPlain };
enum class AudioKind { kAacRaw, kAacAdts, kMp2, kMp3, kOpus, kPlain };

struct VideoSpec {
  AVCodecID codec;
  VideoKind kind;
  int width, height;
  int fps;  // frames per second; the clip lasts `frames` of them
  int frames;
  std::int64_t bitRate;
};

struct AudioSpec {
  AVCodecID codec;
  AudioKind kind;
  int sampleRate, channels;
  int frameSamples;
  int frames;
  std::int64_t bitRate;
};

struct Sample {
  const char* file;
  const char* muxer;
  std::vector<VideoSpec> video;
  std::vector<AudioSpec> audio;
  bool subtitles;
  Tags tags;         // the container's
  Tags streamTags;   // the first stream's
  Tags options;      // the muxer's
};

int AacRateIndex(int sampleRate) {
  const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i) {
    if (rates[i] == sampleRate) return i;
  }
  std::fprintf(stderr, "no AAC rate %d\n", sampleRate);
  std::exit(1);
}

Bytes VideoExtradata(const VideoSpec& v) {
  switch (v.kind) {
    case VideoKind::kH264Avcc: return AvcC(v.width, v.height);
    case VideoKind::kTheora: return TheoraExtradata(v.width, v.height);
    default: return {};
  }
}

Bytes AudioExtradata(const AudioSpec& a) {
  switch (a.kind) {
    case AudioKind::kAacRaw: return AacConfig(AacRateIndex(a.sampleRate), a.channels);
    case AudioKind::kOpus: return OpusHead(a.channels);
    case AudioKind::kPlain: return {0, 0, 0, 0, 0, 0};
    default: return {};
  }
}

Bytes VideoPacket(const VideoSpec& v, int frame) {
  switch (v.kind) {
    case VideoKind::kH264Avcc: return H264FrameAvcc(frame, v.width, v.height);
    case VideoKind::kH264AnnexB: return H264FrameAnnexB(frame, v.width, v.height);
    case VideoKind::kMpeg2: return Mpeg2Frame(frame, v.width, v.height);
    case VideoKind::kVp8: return Vp8Frame(frame, v.width, v.height);
    case VideoKind::kTheora: return TheoraFrame(frame, v.width, v.height);
    case VideoKind::kPlain: return PlainFrame(frame, v.width, v.height);
  }
  return {};
}

Bytes AudioPacket(const AudioSpec& a, int frame) {
  switch (a.kind) {
    case AudioKind::kAacRaw: return AacRaw(frame);
    case AudioKind::kAacAdts: return AacAdts(AacRateIndex(a.sampleRate), a.channels, frame);
    case AudioKind::kMp2: return MpegAudioFrame(2, frame);
    case AudioKind::kMp3: return MpegAudioFrame(3, frame);
    case AudioKind::kOpus: return OpusPacket(frame);
    case AudioKind::kPlain: return Filler(40, static_cast<std::uint8_t>(frame));
  }
  return {};
}

void Check(int rc, const char* what, const char* file) {
  if (rc >= 0) return;
  char text[256];
  av_strerror(rc, text, sizeof text);
  std::fprintf(stderr, "%s: %s: %s\n", file, what, text);
  std::exit(1);
}

void SetExtradata(AVCodecParameters* par, const Bytes& data) {
  if (data.empty()) return;
  par->extradata = static_cast<std::uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(data.begin(), data.end(), par->extradata);
  par->extradata_size = static_cast<int>(data.size());
}

void SetTags(AVDictionary** dict, const Tags& tags) {
  for (const auto& [key, value] : tags) av_dict_set(dict, key.c_str(), value.c_str(), 0);
}

// A packet due: its stream, its frame number and its time in seconds.
struct Due {
  int stream;
  int frame;
  double time;
};

void Write(const std::string& dir, const Sample& sample) {
  const std::string path = dir + "/" + sample.file;
  AVFormatContext* out = nullptr;
  Check(avformat_alloc_output_context2(&out, nullptr, sample.muxer, path.c_str()), "muxer", sample.file);
  out->flags |= AVFMT_FLAG_BITEXACT;
  SetTags(&out->metadata, sample.tags);
  std::vector<Due> due;
  for (const VideoSpec& v : sample.video) {
    AVStream* st = avformat_new_stream(out, nullptr);
    st->time_base = AVRational{1, v.fps};
    st->avg_frame_rate = AVRational{v.fps, 1};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = v.codec;
    par->width = v.width;
    par->height = v.height;
    par->format = AV_PIX_FMT_YUV420P;
    par->bit_rate = v.bitRate;
    SetExtradata(par, VideoExtradata(v));
    for (int i = 0; i < v.frames; ++i) due.push_back({st->index, i, double(i) / v.fps});
  }
  for (const AudioSpec& a : sample.audio) {
    AVStream* st = avformat_new_stream(out, nullptr);
    st->time_base = AVRational{1, a.sampleRate};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = a.codec;
    par->sample_rate = a.sampleRate;
    av_channel_layout_default(&par->ch_layout, a.channels);
    par->frame_size = a.frameSamples;
    par->bit_rate = a.bitRate;
    par->block_align = a.kind == AudioKind::kPlain ? 40 : 0;
    if (a.codec == AV_CODEC_ID_OPUS) par->initial_padding = 312;
    SetExtradata(par, AudioExtradata(a));
    for (int i = 0; i < a.frames; ++i) {
      due.push_back({st->index, i, double(i) * a.frameSamples / a.sampleRate});
    }
  }
  if (sample.subtitles) {
    AVStream* st = avformat_new_stream(out, nullptr);
    st->time_base = AVRational{1, 1000};
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    av_dict_set(&st->metadata, "language", "eng", 0);
    due.push_back({st->index, 0, 0.5});
  }
  SetTags(&out->streams[0]->metadata, sample.streamTags);
  // The muxer may change a stream's time base; packets are timed in the one
  // asked for.
  std::vector<AVRational> asked;
  for (unsigned i = 0; i < out->nb_streams; ++i) asked.push_back(out->streams[i]->time_base);
  AVDictionary* options = nullptr;
  SetTags(&options, sample.options);
  if (!(out->oformat->flags & AVFMT_NOFILE)) {
    Check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "open", sample.file);
  }
  Check(avformat_write_header(out, &options), "header", sample.file);
  av_dict_free(&options);
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.time < b.time; });
  AVPacket* pkt = av_packet_alloc();
  const std::size_t videoCount = sample.video.size();
  for (const Due& d : due) {
    AVStream* st = out->streams[d.stream];
    Bytes data;
    std::int64_t pts = d.frame, duration = 1;
    if (static_cast<std::size_t>(d.stream) < videoCount) {
      data = VideoPacket(sample.video[d.stream], d.frame);
    } else if (static_cast<std::size_t>(d.stream) < videoCount + sample.audio.size()) {
      const AudioSpec& a = sample.audio[d.stream - videoCount];
      data = AudioPacket(a, d.frame);
      pts = std::int64_t(d.frame) * a.frameSamples;
      duration = a.frameSamples;
    } else {
      const std::string cue = "Hello";
      data.assign(cue.begin(), cue.end());
      pts = 500;
      duration = 1500;
    }
    Check(av_new_packet(pkt, static_cast<int>(data.size())), "packet", sample.file);
    std::copy(data.begin(), data.end(), pkt->data);
    pkt->stream_index = d.stream;
    pkt->pts = pkt->dts = pts;
    pkt->duration = duration;
    if (d.frame == 0 || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) pkt->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(pkt, asked[d.stream], st->time_base);
    Check(av_interleaved_write_frame(out, pkt), "packet", sample.file);
  }
  av_packet_free(&pkt);
  Check(av_write_trailer(out), "trailer", sample.file);
  if (!(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
  avformat_free_context(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const Tags film = {{"title", "Harbour at Dawn"},
                     {"artist", "Lena Okafor"},
                     {"album", "Coastal Studies"},
                     {"comment", "Made-up streams for tests"},
                     {"creation_time", "2023-07-01T12:30:00.000000Z"},
                     {"date", "2023-07-01"}};
  const Tags nonLatin = {{"title", "夜明けの港"},
                         {"artist", "Елена Петрова"},
                         {"album", "Θαλασσινές σπουδές"},
                         {"comment", "مقطع تجريبي"},
                         {"creation_time", "2022-02-03T04:05:06.000000Z"}};
  const VideoSpec h264_320{AV_CODEC_ID_H264, VideoKind::kH264Avcc, 320, 240, 5, 15, 0};
  const AudioSpec aac48{AV_CODEC_ID_AAC, AudioKind::kAacRaw, 48000, 2, 1024, 140, 0};
  const AudioSpec aac44mono{AV_CODEC_ID_AAC, AudioKind::kAacRaw, 44100, 1, 1024, 120, 0};
  const AudioSpec opus{AV_CODEC_ID_OPUS, AudioKind::kOpus, 48000, 2, 960, 140, 0};
  const AudioSpec mp2{AV_CODEC_ID_MP2, AudioKind::kMp2, 48000, 2, 1152, 120, 32000};
  const Sample samples[] = {
      // Written as the muxer writes by default: the index (moov) after the
      // media data.
      {"moov-at-end.mp4", "mp4", {h264_320}, {aac48}, false, film, {}, {}},
      // The index first, as for streaming.
      {"faststart.m4v", "mp4", {{AV_CODEC_ID_H264, VideoKind::kH264Avcc, 480, 272, 5, 20, 0}}, {aac44mono}, false,
       {{"title", "Fast Start"}, {"artist", "Tomas Berg"}}, {}, {{"movflags", "+faststart"}}},
      {"quicktime.mov", "mov", {{AV_CODEC_ID_H264, VideoKind::kH264Avcc, 640, 480, 5, 15, 0}}, {aac48}, false,
       film, {}, {}},
      {"phone.3gp", "3gp", {{AV_CODEC_ID_H264, VideoKind::kH264Avcc, 176, 144, 5, 10, 0}},
       {{AV_CODEC_ID_AAC, AudioKind::kAacRaw, 16000, 1, 1024, 30, 0}}, false,
       {{"title", "Phone Clip"}, {"artist", "Mia Lund"}, {"comment", "Recorded on a phone"}}, {}, {}},
      {"non-latin.mkv", "matroska", {{AV_CODEC_ID_H264, VideoKind::kH264Avcc, 1280, 720, 5, 15, 0}}, {aac48}, true,
       nonLatin, {}, {}},
      // A track name, and no title: the track's name is not the film's.
      {"clip.webm", "webm", {{AV_CODEC_ID_VP8, VideoKind::kVp8, 640, 360, 5, 15, 0}}, {opus}, false,
       {{"artist", "Jon Ruiz"}}, {{"title", "Main Camera"}}, {}},
      {"clip.avi", "avi", {{AV_CODEC_ID_MPEG4, VideoKind::kPlain, 352, 288, 5, 15, 0}},
       {{AV_CODEC_ID_MP3, AudioKind::kMp3, 48000, 2, 1152, 120, 32000}}, false, film, {}, {}},
      {"clip.wmv", "asf", {{AV_CODEC_ID_WMV2, VideoKind::kPlain, 320, 240, 5, 15, 300000}},
       {{AV_CODEC_ID_WMAV2, AudioKind::kPlain, 44100, 2, 2048, 60, 64000}}, false, film, {}, {}},
      // Sound only.
      {"voice.asf", "asf", {}, {{AV_CODEC_ID_WMAV2, AudioKind::kPlain, 22050, 1, 2048, 40, 32000}}, false,
       {{"title", "Voice Memo"}, {"artist", "Ada Brandt"}}, {}, {}},
      {"clip.flv", "flv", {h264_320}, {{AV_CODEC_ID_AAC, AudioKind::kAacRaw, 44100, 2, 1024, 120, 0}}, false,
       {{"title", "Flash Clip"}, {"artist", "Kai Moreau"}, {"comment", "Old web video"}}, {}, {}},
      // Ogg keeps its tags in the streams, not the container.
      {"clip.ogv", "ogg", {{AV_CODEC_ID_THEORA, VideoKind::kTheora, 320, 240, 5, 15, 0}}, {opus}, false, {},
       {{"title", "Ogg Clip"}, {"artist", "Noa Weiss"}, {"album", "Free Formats"}}, {}},
      {"program.mpg", "vob", {{AV_CODEC_ID_MPEG2VIDEO, VideoKind::kMpeg2, 720, 576, 25, 75, 0}}, {mp2}, false, {},
       {}, {}},
      {"system.mpeg", "mpeg", {{AV_CODEC_ID_MPEG2VIDEO, VideoKind::kMpeg2, 352, 288, 25, 50, 0}}, {mp2}, false,
       {}, {}, {}},
      {"broadcast.ts", "mpegts", {{AV_CODEC_ID_H264, VideoKind::kH264AnnexB, 1280, 720, 5, 15, 0}},
       {{AV_CODEC_ID_AAC, AudioKind::kAacAdts, 48000, 2, 1024, 140, 0}}, false, {}, {}, {}},
      {"camera.m2ts", "mpegts", {{AV_CODEC_ID_H264, VideoKind::kH264AnnexB, 1920, 1088, 5, 10, 0}},
       {{AV_CODEC_ID_AAC, AudioKind::kAacAdts, 48000, 2, 1024, 90, 0}}, false, {}, {},
       {{"mpegts_m2ts_mode", "1"}}},
  };
  av_log_set_level(AV_LOG_ERROR);
  for (const Sample& sample : samples) Write(argv[1], sample);
  return 0;
}
