// The video plug-in through a real Parser: hostile and damaged files, files
// of gigabytes that must cost only their headers, each bound on its own, and
// real files checked against ExifTool. The fixtures' expected fields are in
// tests/data/plugins/video/.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

extern "C" {
#include <libavutil/error.h>
}

#include "plugin_expect.h"
#include "run_tool.h"
#include "video/bounded_input.h"
#include "video/packet_probe.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using VideoPluginTest = PluginTest;

const char kFixtures[] = "tests/data/plugins/video/";
const char kBudgetSpent[] = "Video read budget spent, path=%s";
const char kExifTool[] = "/usr/bin/exiftool";

std::string Fixture(const std::string& name) { return SourcePath(kFixtures + name); }

// Bytes this process has read so far, by any call that reads.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

bool Logged(const ParseOutcome& outcome, const std::string& format) {
  for (const std::string& logged : outcome.formats) {
    if (logged == format) return true;
  }
  return false;
}

std::string BE32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// An ISO base media box: its size counts its header, and `extra` bytes
// more than it holds when it claims more.
std::string Box(const std::string& type, const std::string& payload, std::uint32_t extra = 0) {
  return BE32(static_cast<std::uint32_t>(8 + payload.size() + extra)) + type + payload;
}

const std::string kFtyp = Box("ftyp", "isom" + BE32(0x200) + "isomiso2mp41");

// An MP4 holding only tags: moov/udta/meta/ilst with a title, then an
// artist, each box claiming `extra` bytes more than it holds.
std::string TagOnlyMp4(const std::vector<std::string>& values, std::uint32_t extra = 0) {
  const char* const kKeys[] = {"\xA9nam", "\xA9" "ART"};
  std::string ilst;
  for (std::size_t i = 0; i < values.size() && i < std::size(kKeys); ++i) {
    ilst += Box(kKeys[i], Box("data", BE32(1) + BE32(0) + values[i], extra), extra);
  }
  const std::string hdlr = Box("hdlr", BE32(0) + BE32(0) + "mdir" + std::string(13, '\0'));
  const std::string meta = Box("meta", BE32(0) + hdlr + Box("ilst", ilst, extra), extra);
  return kFtyp + Box("moov", Box("udta", meta, extra), extra);
}

// A Matroska element whose size is written in eight bytes.
std::string Ebml(const std::string& id, std::uint64_t size, const std::string& payload) {
  std::string element = id + '\x01';
  for (int shift = 48; shift >= 0; shift -= 8) element += static_cast<char>(size >> shift);
  return element + payload;
}

// A Matroska file whose title tag claims 4 GiB, and its parents more.
std::string HugeTagMkv() {
  const std::uint64_t huge = std::uint64_t(4) << 30;
  const std::string docType = Ebml("\x42\x82", 8, "matroska");
  const std::string header = Ebml("\x1A\x45\xDF\xA3", docType.size(), docType);
  const std::string title = Ebml("\x45\xA3", 5, "TITLE") + Ebml("\x44\x87", huge, "Harbour");
  const std::string simpleTag = Ebml("\x67\xC8", huge + 40, title);
  const std::string tags = Ebml("\x12\x54\xC3\x67", huge + 80, Ebml("\x73\x73", huge + 60, simpleTag));
  return header + Ebml("\x18\x53\x80\x67", (std::uint64_t(1) << 56) - 1, tags);
}

// Writes `head`, leaves a hole of `gap` bytes (sparse: no disk), writes `tail`.
std::string WriteSparse(const TempDir& dir, const std::string& name, const std::string& head, std::uint64_t gap,
                        const std::string& tail) {
  const std::string path = dir.Child(name);
  std::ofstream out(path, std::ios::binary);
  out << head;
  out.seekp(static_cast<std::streamoff>(head.size() + gap));
  out << tail;
  return path;
}

std::string MoovOf(const std::string& mp4) {
  const std::size_t at = mp4.find("moov");
  return at == std::string::npos ? std::string() : mp4.substr(at - 4);
}

// Cut anywhere, a file is refused or yields what its surviving headers say:
// an MP4 cut inside its index keeps its movie header's duration and date.
TEST_F(VideoPluginTest, TruncatedFilesFailCleanly) {
  struct Cut {
    const char* fixture;
    std::size_t bytes;
    bool fails;
  };
  const std::string mp4 = ReadFile(Fixture("moov-at-end.mp4"));
  const std::size_t moov = mp4.find("moov") - 4;
  const Cut cuts[] = {
      {"moov-at-end.mp4", 0, true},           {"moov-at-end.mp4", 40, true},
      {"moov-at-end.mp4", moov, true},        {"moov-at-end.mp4", moov + 200, false},
      {"non-latin.mkv", 100, true},           {"non-latin.mkv", 2000, false},
      {"broadcast.ts", 188, true},            {"clip.avi", 300, true},
      {"clip.ogv", 120, true},
  };
  for (const Cut& cut : cuts) {
    const std::string name = std::string("cut-") + cut.fixture;
    SCOPED_TRACE(name + " at " + std::to_string(cut.bytes));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, Fixture(cut.fixture), cut.bytes, name));
    EXPECT_EQ(outcome.PluginFailed(), cut.fails);
    if (outcome.PluginFailed()) {
      EXPECT_FALSE(outcome.out.isMember(CE::MD_DURATION_SECOND));
    }
  }
}

TEST_F(VideoPluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.mp4", "random.m4v", "random.mov", "random.mkv", "random.webm",
                                "random.avi", "random.wmv", "random.asf", "random.flv", "random.3gp",
                                "random.ogv", "random.mpg", "random.mpeg", "random.ts", "random.m2ts"});
}

// What another demuxer would take is refused, whatever the file is called:
// a raw stream and an image, which those demuxers would read, and a
// playlist and a concatenation script, which would have other files and
// addresses opened.
TEST_F(VideoPluginTest, OnlyTheConfiguredContainersAreRead) {
  const std::pair<const char*, std::string> files[] = {
      {"playlist.ts", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:9/a.ts\n#EXTINF:10,\n"
                      "file:///etc/passwd\n#EXT-X-ENDLIST\n"},
      {"concat.mp4", "ffconcat version 1.0\nfile '/etc/passwd'\n"},
      {"tone.mkv", Repeat(std::string("\xFF\xFB\x14\x04", 4) + std::string(92, '\x55'), 50)},
      {"picture.avi", std::string("\x89PNG\r\n\x1A\n", 8) + Box("IHDR", std::string(13, '\x01'))},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const ParseOutcome outcome = Parse(dir_.WriteFile(name, content));
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_FALSE(outcome.out.isMember(CE::MD_CODECS));
  }
}

// Four gigabytes of media data before the index: the seek over them is
// free, and the index is all that is read.
TEST_F(VideoPluginTest, IndexAfterGigabytesOfMediaCostsTheIndex) {
  const std::uint64_t gap = std::uint64_t(4) << 30;
  const std::string mdat = BE32(1) + "mdat" + BE32(static_cast<std::uint32_t>((gap + 16) >> 32)) +
                           BE32(static_cast<std::uint32_t>(gap + 16));
  const std::string moov = MoovOf(ReadFile(Fixture("moov-at-end.mp4")));
  ASSERT_FALSE(moov.empty());
  const std::string path = WriteSparse(dir_, "long.mp4", kFtyp + mdat, gap, moov);
  const std::uint64_t before = BytesRead();
  const ParseOutcome outcome = Parse(path);
  EXPECT_LT(BytesRead() - before, std::uint64_t(1) << 20);
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Harbour at Dawn");
  EXPECT_EQ(outcome.out[CE::MD_PIXEL_WIDTH], 320);
  EXPECT_EQ(outcome.out[CE::MD_DURATION_SECOND], 3);
}

// A transport stream of two gigabytes whose middle is lost (zeros): the
// demuxer would scan all of it for the next packet, and stops at the read
// budget; the first packets still tell the streams.
TEST_F(VideoPluginTest, DamagedTransportStreamOfGigabytesStopsAtTheBudget) {
  const std::string ts = ReadFile(Fixture("broadcast.ts"));
  const std::string path = WriteSparse(dir_, "long.ts", ts, std::uint64_t(2) << 30, ts);
  const std::uint64_t before = BytesRead();
  const ParseOutcome outcome = Parse(path);
  EXPECT_LE(BytesRead() - before, zoltce_video::kReadBudgetBytes + zoltce_video::kPacketReadBytes + (1 << 20));
  EXPECT_TRUE(Logged(outcome, kBudgetSpent));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_CODECS], "h264, aac");
  EXPECT_EQ(outcome.out[CE::MD_PIXEL_WIDTH], 1280);
  EXPECT_EQ(outcome.out[CE::MD_AUDIO_SAMPLE_RATE], 48000);
}

// Headers that ask for more than the read budget: the reading stops there.
TEST_F(VideoPluginTest, ReadBudgetStopsLongHeaders) {
  const std::string big(20 << 20, 'a');
  const std::string path = dir_.WriteFile("tags.mp4", TagOnlyMp4({big, big}));
  const std::uint64_t before = BytesRead();
  const ParseOutcome outcome = Parse(path);
  EXPECT_LE(BytesRead() - before, zoltce_video::kReadBudgetBytes + (1 << 20));
  EXPECT_TRUE(Logged(outcome, kBudgetSpent));
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
}

// Sizes claiming gigabytes in a small file, and boxes nested past any
// demuxer's depth: refused, not followed.
TEST_F(VideoPluginTest, HostileDeclaredSizesAndNestingFailCleanly) {
  // Ten thousand boxes, each the only content of the one before.
  const std::string innermost = Box("mdhd", std::string(24, '\0'));
  std::string nested;
  for (std::uint32_t depth = 10000; depth > 0; --depth) {
    nested += BE32(static_cast<std::uint32_t>(innermost.size()) + 8 * depth) + (depth % 2 == 0 ? "moov" : "trak");
  }
  nested += innermost;
  const std::pair<const char*, std::string> files[] = {
      {"huge-tag.mp4", TagOnlyMp4({"Harbour"}, 1000000000)},
      {"huge-moov.mp4", kFtyp + BE32(0xFFFFFFF0u) + "moov" + Box("mvhd", std::string(100, '\0'))},
      {"nested.mp4", kFtyp + nested},
      {"huge-tag.mkv", HugeTagMkv()},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const std::uint64_t before = BytesRead();
    const ParseOutcome outcome = Parse(dir_.WriteFile(name, content));
    EXPECT_LT(BytesRead() - before, std::uint64_t(4) << 20);
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
  }
}

// The input the demuxers read through: what it lets through of a file.
class BoundedInputTest : public ::testing::Test {
 protected:
  // Longer than a seek the I/O context would rather read over.
  static constexpr std::int64_t kSize = 1 << 20;
  void SetUp() override { path_ = dir_.WriteFile("data", std::string(kSize, 'x')); }
  using Clock = zoltce_video::BoundedInput::Clock;
  TempDir dir_;
  std::string path_;
};

TEST_F(BoundedInputTest, ReadsEndAtTheBudgetAndSeeksAreFree) {
  zoltce_video::BoundedInput input(300, Clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(input.Open(path_));
  AVIOContext* io = input.Context();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(avio_size(io), kSize);
  EXPECT_EQ(avio_seek(io, kSize - 100, SEEK_SET), kSize - 100);
  unsigned char buffer[200];
  EXPECT_EQ(avio_read(io, buffer, 200), 100);  // the end of the file
  EXPECT_EQ(avio_seek(io, 0, SEEK_SET), 0);
  EXPECT_EQ(avio_read(io, buffer, 200), 200);
  EXPECT_TRUE(input.BudgetSpent());  // 300 bytes were read in all
  EXPECT_LE(avio_read(io, buffer, 200), 0);
  EXPECT_EQ(avio_seek(io, kSize / 2, SEEK_SET), kSize / 2);
  EXPECT_LE(avio_read(io, buffer, 200), 0);
  input.SetBudget(50);
  EXPECT_EQ(avio_seek(io, 0, SEEK_SET), 0);
  EXPECT_EQ(avio_read(io, buffer, 200), 50);
}

TEST_F(BoundedInputTest, NothingIsReadAfterTheDeadline) {
  zoltce_video::BoundedInput input(zoltce_video::kReadBudgetBytes, Clock::now() - std::chrono::seconds(1));
  ASSERT_TRUE(input.Open(path_));
  EXPECT_EQ(zoltce_video::BoundedInput::Interrupted(&input), 1);
  unsigned char buffer[100];
  EXPECT_EQ(avio_read(input.Context(), buffer, sizeof buffer), AVERROR_EXIT);
}

TEST_F(BoundedInputTest, MissingFileDoesNotOpen) {
  zoltce_video::BoundedInput input(zoltce_video::kReadBudgetBytes, Clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(input.Open(dir_.Child("missing")));
}

// ---- against ExifTool ------------------------------------------------------

// What ExifTool reads of each of `paths`, in their order; null when it fails.
Json::Value ExifToolFields(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"-j", "-n", "-Duration", "-ImageWidth", "-ImageHeight", "-Title", "-VideoBitrate",
                                   "-Vendor"};
  args.insert(args.end(), paths.begin(), paths.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value parsed;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (run.status != 0 || !reader->parse(run.out.data(), run.out.data() + run.out.size(), &parsed, &errors) ||
      !parsed.isArray() || parsed.size() != paths.size()) {
    return Json::Value();
  }
  return parsed;
}

// Films from Debian packages: the pixel size, the duration to a second and
// the title as ExifTool reads them (no title where it finds none: a track's
// name is not the film's title).
TEST_F(VideoPluginTest, RealFilesAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  const char* const kRealFiles[] = {
      "/usr/share/help/C/gnome-help/figures/display-dual-monitors.webm",  // gnome-user-docs
  };
  int checked = 0;
  for (const char* path : kRealFiles) {
    if (access(path, R_OK) != 0) continue;
    SCOPED_TRACE(path);
    const Json::Value exif = ExifToolFields({path})[0];
    ASSERT_TRUE(exif.isObject());
    const ParseOutcome outcome = Parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_PIXEL_WIDTH], exif["ImageWidth"]);
    EXPECT_EQ(outcome.out[CE::MD_PIXEL_HEIGHT], exif["ImageHeight"]);
    EXPECT_LT(std::fabs(outcome.out[CE::MD_DURATION_SECOND].asDouble() - exif["Duration"].asDouble()), 1.0);
    EXPECT_EQ(outcome.out.get(CE::MD_TITLE, Json::Value()), exif.get("Title", Json::Value()));
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no real video files here (gnome-user-docs ships one)";
}

// The fixtures of every container: the pixel size, the video bit rate
// where a stream declares one (an MPEG sequence header) and the vendor of a
// Xiph stream's comment header (none has an encoder tag), as ExifTool reads
// them from its own parse of the container and streams.
TEST_F(VideoPluginTest, FixturePixelSizesAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (libimage-exiftool-perl)";
  std::vector<std::string> videos;
  for (const char* name : {"moov-at-end.mp4", "faststart.m4v", "quicktime.mov", "phone.3gp", "non-latin.mkv",
                           "clip.webm", "clip.avi", "clip.wmv", "clip.flv", "clip.ogv", "program.mpg",
                           "system.mpeg", "broadcast.ts", "camera.m2ts"}) {
    videos.push_back(Fixture(name));
  }
  const Json::Value exif = ExifToolFields(videos);
  ASSERT_TRUE(exif.isArray());
  for (Json::ArrayIndex i = 0; i < exif.size(); ++i) {
    SCOPED_TRACE(videos[i]);
    const ParseOutcome outcome = Parse(videos[i]);
    EXPECT_EQ(outcome.out[CE::MD_PIXEL_WIDTH], exif[i]["ImageWidth"]);
    EXPECT_EQ(outcome.out[CE::MD_PIXEL_HEIGHT], exif[i]["ImageHeight"]);
    // Zero: the stream declares none.
    if (exif[i]["VideoBitrate"].asInt64() > 0) {
      EXPECT_EQ(outcome.out[CE::MD_VIDEO_BIT_RATE], exif[i]["VideoBitrate"]);
    }
    if (exif[i].isMember("Vendor")) {
      EXPECT_EQ(outcome.out[CE::MD_ENCODING_APPLICATIONS], exif[i]["Vendor"]);
    }
  }
}

}  // namespace
}  // namespace zoltce_test
