// The size of a single compressed file, as xz and zstd files record it and
// as the others' data counts it, against the decompressing tools Debian
// ships: every fixture, whole and cut at every place a stream or frame
// starts and at others, and the compressed files of Debian packages never
// claim a size the tool does not find. Files larger than the decompression
// budget, made here, get their recorded size. The fixtures' expected
// fields, lying records among them, run from their expected files.

#include <fcntl.h>
#include <glob.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "archive/bounds.h"
#include "archive/recorded_size.h"
#include "plugin_expect.h"
#include "run_tool.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using ArchiveSizeTest = PluginTest;

struct Decompressor {
  const char* program;
  std::string_view streamMagic;  // what starts each stream or frame
  int warningStatus;             // all decompressed, with a warning (a tail ignored)
  // libarchive's gzip and bzip2 readers end the data at a member header
  // cut short, as at a tail of garbage, and count the members before it,
  // where gzip and bzip2 call the file cut: those cuts are left out.
  bool cutIntoStreamHeaders;
};

constexpr int kNoWarning = -1;
const Decompressor kXz{"/usr/bin/xz", std::string_view("\xFD" "7zXZ\0", 6), 2, true};
const Decompressor kZstd{"/usr/bin/zstd", "\x28\xB5\x2F\xFD", kNoWarning, true};
const Decompressor kGzip{"/bin/gzip", "\x1F\x8B\x08", 2, false};
const Decompressor kBzip2{"/bin/bzip2", "BZh", kNoWarning, false};

struct SizeCase {
  const char* fixture;
  const Decompressor& tool;
};

const SizeCase kSizeCases[] = {
    {"streams.txt.xz", kXz},    {"blocks.txt.xz", kXz},      {"notes.txt.xz", kXz},
    {"frames.txt.zst", kZstd},  {"unsized.txt.zst", kZstd},  {"notes.txt.zst", kZstd},
    {"members.txt.gz", kGzip},  {"nightly.log.gz", kGzip},   {"streams.txt.bz2", kBzip2},
};

// Where to cut `content`: where each stream after the first starts and
// just before (and after), and at spread places, the whole among them.
std::set<std::size_t> CutPlaces(const std::string& content, const Decompressor& tool) {
  const std::size_t size = content.size();
  std::set<std::size_t> places = {1, 7, 100, size / 4, size / 2, size - size / 4, size - 4, size - 1, size};
  const std::string_view magic = tool.streamMagic;
  for (std::size_t at = content.find(magic, 1); at != std::string::npos; at = content.find(magic, at + 1)) {
    places.insert({at - 1, at});
    if (tool.cutIntoStreamHeaders) places.insert(at + 1);
  }
  std::set<std::size_t> inside;
  for (const std::size_t place : places) {
    if (place > 0 && place <= size) inside.insert(place);
  }
  return inside;
}

bool ToolsInstalled(std::string* missing) {
  for (const Decompressor* tool : {&kXz, &kZstd, &kGzip, &kBzip2}) {
    if (access(tool->program, X_OK) != 0) {
      *missing = tool->program;
      return false;
    }
  }
  return true;
}

// The plug-in claims a size only where the tool decompresses the file to
// that many bytes; where the tool fails, it claims none (the logical size
// stays the file's own).
void ExpectSizeAgrees(const ParseOutcome& outcome, const std::string& path, const Decompressor& decompressor) {
  const ToolRun tool = RunTool(decompressor.program, {"-dc", path});
  const std::uint64_t claimed = outcome.out[CE::MD_LOGICAL_SIZE].asUInt64();
  if (tool.status == 0 || tool.status == decompressor.warningStatus) {
    if (!outcome.PluginFailed()) {
      EXPECT_EQ(claimed, tool.out.size());
    }
  } else if (claimed != outcome.out[CE::MD_FS_SIZE].asUInt64()) {
    ADD_FAILURE() << "claims " << claimed << " bytes where " << decompressor.program << " says: " << tool.err;
  }
}

TEST_F(ArchiveSizeTest, SizesAgreeWithDecompressorsWholeAndCut) {
  std::string missing;
  if (!ToolsInstalled(&missing)) GTEST_SKIP() << missing << " is not installed";
  for (const SizeCase& c : kSizeCases) {
    const std::string source = SourcePath(std::string("tests/data/plugins/archive/") + c.fixture);
    const std::string content = ReadFile(source);
    ASSERT_FALSE(content.empty()) << source;
    for (const std::size_t bytes : CutPlaces(content, c.tool)) {
      SCOPED_TRACE(std::string(c.fixture) + " cut to " + std::to_string(bytes) + " of " +
                   std::to_string(content.size()));
      const std::string path = WriteTruncated(dir_, source, bytes, std::string("cut-") + c.fixture);
      ExpectSizeAgrees(Parse(path), path, c.tool);
    }
  }
}

// Files of Debian packages, and apt's logs: some of each kind, up to a
// mebibyte each, so that the tools' output stays small.
std::vector<std::string> SomeFilesMatching(const std::vector<const char*>& patterns) {
  constexpr std::size_t kFilesPerKind = 4;
  constexpr off_t kMaxFileBytes = 1 << 20;
  std::vector<std::string> files;
  for (const char* pattern : patterns) {
    glob_t found;
    if (glob(pattern, 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc && files.size() < kFilesPerKind; ++i) {
        struct stat st;
        if (lstat(found.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes) {
          files.push_back(found.gl_pathv[i]);
        }
      }
    }
    globfree(&found);
  }
  return files;
}

TEST_F(ArchiveSizeTest, DebianFilesAgreeWithDecompressors) {
  std::string missing;
  if (!ToolsInstalled(&missing)) GTEST_SKIP() << missing << " is not installed";
  const struct {
    std::vector<const char*> patterns;
    const Decompressor& tool;
  } kinds[] = {
      {{"/usr/share/gocode/src/github.com/*/*/testdata/*.xz", "/usr/share/gocode/src/github.com/*/*/testdata/*/*.xz",
        "/var/log/apt/*.xz"},
       kXz},
      {{"/usr/share/gocode/src/github.com/*/*/testdata/*.zst", "/usr/share/gocode/src/github.com/*/*/testdata/*/*.zst",
        "/usr/share/doc/*/*.zst"},
       kZstd},
      {{"/usr/share/doc/*/*.gz"}, kGzip},
      {{"/usr/share/unicode/*.bz2", "/usr/share/clamav-testfiles/*.bz2"}, kBzip2},
  };
  std::size_t checked = 0;
  for (const auto& kind : kinds) {
    for (const std::string& file : SomeFilesMatching(kind.patterns)) {
      SCOPED_TRACE(file);
      // The engine routes by the last suffix, which such files keep.
      ExpectSizeAgrees(Parse(file), file, kind.tool);
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no compressed files of Debian packages on this system";
}

constexpr std::size_t kMebibyte = 1 << 20;
// Copies of one mebibyte: past the decompression budget, so only the
// record can tell the size.
constexpr std::size_t kCopies = zoltce_archive::kMaxDecompressedBytes / kMebibyte + 44;

std::string Zeros() { return std::string(kMebibyte, '\0'); }

// Mostly zeros, so that zstd makes compressed blocks of few literals,
// whose size only decoding fixes.
std::string Sparse() { return Repeat(std::string(1023, '\0') + "x", kMebibyte / 1024); }

std::string XzStream(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t written = 0;
  const lzma_ret ret = lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr,
                                               reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                               reinterpret_cast<std::uint8_t*>(&out[0]), &written, out.size());
  EXPECT_EQ(ret, LZMA_OK);
  out.resize(written);
  return out;
}

void AppendLittleEndian(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// A single-segment frame of `blocks` run-length blocks of `blockBytes`
// each, as zstd writes a run of one byte after a frame's first block: its
// block headers alone fix its size.
std::string RunLengthFrame(std::uint32_t blocks, std::uint32_t blockBytes) {
  std::string frame("\x28\xB5\x2F\xFD\xA0", 5);  // a single segment, a 4-byte content size
  AppendLittleEndian(&frame, std::uint64_t(blocks) * blockBytes, 4);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const bool last = i + 1 == blocks;
    AppendLittleEndian(&frame, blockBytes << 3 | 1 << 1 | (last ? 1 : 0), 3);  // a run-length block
    frame += '\0';
  }
  return frame;
}

// An xz stream of one block whose LZMA2 data is `chunks` stored chunks of
// a byte each: the most chunk headers data of its size can hold.
std::string XzOfStoredChunks(std::uint32_t chunks) {
  std::string data;
  for (std::uint32_t i = 0; i < chunks; ++i) data += std::string(i == 0 ? "\x01" : "\x02", 1) + std::string("\0\0x", 3);
  data += '\0';
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_block block{};
  block.version = 1;
  block.check = LZMA_CHECK_NONE;
  block.filters = filters;
  block.compressed_size = data.size();
  block.uncompressed_size = chunks;
  EXPECT_EQ(lzma_block_header_size(&block), LZMA_OK);
  std::string header(block.header_size, '\0');
  EXPECT_EQ(lzma_block_header_encode(&block, reinterpret_cast<std::uint8_t*>(&header[0])), LZMA_OK);
  data.resize((data.size() + 3) / 4 * 4, '\0');  // the block padding
  lzma_index* index = lzma_index_init(nullptr);
  EXPECT_EQ(lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block), chunks), LZMA_OK);
  std::string indexBytes(lzma_index_size(index), '\0');
  std::size_t written = 0;
  EXPECT_EQ(lzma_index_buffer_encode(index, reinterpret_cast<std::uint8_t*>(&indexBytes[0]), &written,
                                     indexBytes.size()),
            LZMA_OK);
  lzma_stream_flags flags{};
  flags.check = LZMA_CHECK_NONE;
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  std::string streamHeader(LZMA_STREAM_HEADER_SIZE, '\0'), streamFooter(LZMA_STREAM_HEADER_SIZE, '\0');
  EXPECT_EQ(lzma_stream_header_encode(&flags, reinterpret_cast<std::uint8_t*>(&streamHeader[0])), LZMA_OK);
  EXPECT_EQ(lzma_stream_footer_encode(&flags, reinterpret_cast<std::uint8_t*>(&streamFooter[0])), LZMA_OK);
  return streamHeader + header + data + indexBytes + streamFooter;
}

std::string ZstdFrame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t written = ZSTD_compress(&out[0], out.size(), data.data(), data.size(), 1);
  EXPECT_FALSE(ZSTD_isError(written));
  out.resize(written);
  return out;
}

// Recorded sizes that the layout fixes are taken as they are; those it
// only bounds once the count reaches the budget without refuting them.
TEST_F(ArchiveSizeTest, RecordedSizesReachPastTheDecompressionBudget) {
  const struct {
    const char* file;
    const char* member;
    std::string unit;
  } cases[] = {{"streams.bin.xz", "streams.bin", XzStream(Zeros())},
               {"runs.bin.zst", "runs.bin", RunLengthFrame(8, 128 << 10)},
               {"sparse.bin.zst", "sparse.bin", ZstdFrame(Sparse())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ParseOutcome outcome = Parse(dir_.WriteFile(c.file, Repeat(c.unit, kCopies)));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_LOGICAL_SIZE].asUInt64(), kCopies * kMebibyte);
    EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], c.member);
    EXPECT_EQ(outcome.out[CE::MD_FS_NODE_COUNT], 1);
  }
}

using RecordReader = std::optional<zoltce_archive::SizeRecord> (*)(zoltce_archive::FileView&);

std::optional<zoltce_archive::SizeRecord> ReadRecord(const std::string& path, RecordReader read) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  zoltce_archive::FileView file(fd);
  const std::optional<zoltce_archive::SizeRecord> record = read(file);
  close(fd);
  return record;
}

// A file cut into more pieces than the headers read to check a record is
// counted instead; one of half as many keeps its fixed record.
TEST(ArchiveLayoutBoundTest, PiecesPastTheHeaderBoundLeaveTheSizeToCounting) {
  const TempDir dir;
  constexpr auto kBound = static_cast<std::uint32_t>(zoltce_archive::kMaxLayoutHeaders);
  const struct {
    const char* name;
    std::string (*make)(std::uint32_t pieces);
    RecordReader read;
  } formats[] = {
      {"chunks.xz", XzOfStoredChunks, zoltce_archive::RecordedXzSize},
      {"blocks.zst", [](std::uint32_t pieces) { return RunLengthFrame(pieces, 1); }, zoltce_archive::RecordedZstdSize},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    const auto within = ReadRecord(dir.WriteFile(format.name, format.make(kBound / 2)), format.read);
    ASSERT_TRUE(within.has_value());
    EXPECT_EQ(within->bytes, kBound / 2);
    EXPECT_TRUE(within->fixed);
    EXPECT_FALSE(ReadRecord(dir.WriteFile(format.name, format.make(kBound)), format.read).has_value());
  }
}

}  // namespace
}  // namespace zoltce_test
