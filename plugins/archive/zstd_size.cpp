// The size a zstd file records: the sum of its frames' content sizes, when
// every frame records one. The frames are walked from the start, block
// header by block header, to the file's last byte, so a cut file, a tail
// after the last frame or a frame that libarchive's decoder refuses leaves
// the size to counting. A frame's record must also be one its blocks can
// regenerate: raw and run-length blocks say exactly how much they make,
// and so do compressed blocks of literals alone; other compressed blocks
// make at least their literals and three bytes a sequence, at most the
// block maximum. Only a frame of the former kind fixes its size; for the
// others, only decoding tells, so the caller counts, and takes the record
// only where its budget stops the count short of it (libzstd itself lets
// a frame make more or fewer bytes than it records). A single-segment
// frame takes its window, and so its block maximum, from the size it
// records, which then bounds nothing: it must fix its size, else the file
// records none (such frames are small, as zstd writes them, and cheap to
// count).

#include <zstd.h>

#include <algorithm>

#include "archive/bounds.h"
#include "archive/recorded_size.h"

namespace zoltce_archive {

namespace {

constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;  // the low four bits are free
constexpr std::uint32_t kSkippableMask = 0xFFFFFFF0;

// The largest frame header: magic, descriptor, window, dictionary, size.
constexpr std::size_t kMaxFrameHeader = 18;
// The largest block, compressed or regenerated.
constexpr std::uint64_t kMaxBlock = 128 << 10;
// The largest window libzstd decodes by default, which libarchive keeps: a
// frame needing more fails to decompress here.
constexpr std::uint64_t kMaxWindow = (std::uint64_t(1) << 27) + 1;
// Each sequence copies a match of three bytes or more.
constexpr std::uint64_t kMinMatch = 3;

enum BlockType : std::uint8_t { kRaw = 0, kRunLength = 1, kCompressed = 2 };

// The bytes a run of blocks can regenerate, least and most.
struct Span {
  std::uint64_t least = 0;
  std::uint64_t most = 0;
};

struct FrameHeader {
  std::uint64_t contentSize;
  std::uint64_t blockMax;
  std::size_t size;
  bool checksum;       // four bytes after the last block
  bool singleSegment;  // the window is the content size
};

std::uint64_t LittleEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
  return value;
}

// The header of the frame at `at`, when it records the content size and
// needs neither a dictionary nor a window past the decoder's.
std::optional<FrameHeader> ReadFrameHeader(FileView& file, std::uint64_t at) {
  static const std::size_t kSizeFieldBytes[] = {0, 2, 4, 8};
  std::uint8_t header[kMaxFrameHeader];
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(header), file.size() - at));
  if (got < 6 || !file.ReadAt(at, header, got)) return std::nullopt;
  const std::uint8_t descriptor = header[4];
  const bool singleSegment = (descriptor & 0x20) != 0;
  if ((descriptor & 0x03) != 0) return std::nullopt;  // a dictionary's id
  const std::size_t sizeBytes = singleSegment && descriptor >> 6 == 0 ? 1 : kSizeFieldBytes[descriptor >> 6];
  const std::size_t size = 5 + (singleSegment ? 0 : 1) + sizeBytes;
  if (size > got) return std::nullopt;
  const unsigned long long content = ZSTD_getFrameContentSize(header, size);
  if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  std::uint64_t window = content;
  if (!singleSegment) {
    const std::uint64_t base = std::uint64_t(1) << (10 + (header[5] >> 3));
    window = base + base / 8 * (header[5] & 0x07);
  }
  if (window > kMaxWindow) return std::nullopt;
  return FrameHeader{content, std::min(window, kMaxBlock), size, (descriptor & 0x04) != 0, singleSegment};
}

// The least a compressed block of `size` bytes at `at` regenerates: its
// literals, and a match for each sequence; when it has no sequence, its
// literals are all of it, and `exact` says so.
std::optional<std::uint64_t> CompressedLeast(FileView& file, std::uint64_t at, std::uint64_t size,
                                             bool* exact) {
  std::uint8_t head[5] = {};
  if (size < 2 || !file.ReadAt(at, head, std::min<std::uint64_t>(sizeof(head), size))) return std::nullopt;
  const unsigned type = head[0] & 0x03, format = head[0] >> 2 & 0x03;
  std::uint64_t headerSize, literals, sectionSize;
  if (type == kRaw || type == kRunLength) {  // literals stored, or one byte repeated
    static const std::size_t kHeaderBytes[] = {1, 2, 1, 3};
    headerSize = kHeaderBytes[format];
    literals = format % 2 == 0 ? head[0] >> 3 : LittleEndian(head, headerSize) >> 4;
    sectionSize = headerSize + (type == kRaw ? literals : 1);
  } else {  // Huffman-coded: regenerated and compressed sizes of equal width
    static const std::size_t kHeaderBytes[] = {3, 3, 4, 5};
    static const unsigned kSizeBits[] = {10, 10, 14, 18};
    headerSize = kHeaderBytes[format];
    const std::uint64_t fields = LittleEndian(head, headerSize) >> 4, mask = (1u << kSizeBits[format]) - 1;
    literals = fields & mask;
    sectionSize = headerSize + (fields >> kSizeBits[format] & mask);
  }
  if (headerSize > size || sectionSize >= size) return std::nullopt;
  std::uint8_t count[3] = {};
  const std::uint64_t countBytes = std::min<std::uint64_t>(sizeof(count), size - sectionSize);
  if (!file.ReadAt(at + sectionSize, count, countBytes)) return std::nullopt;
  std::uint64_t sequences = count[0];
  if (count[0] >= 128 && countBytes < (count[0] == 255 ? 3u : 2u)) return std::nullopt;
  if (count[0] == 255) {
    sequences = count[1] + (std::uint64_t(count[2]) << 8) + 0x7F00;
  } else if (count[0] >= 128) {
    sequences = (std::uint64_t(count[0] - 128) << 8) + count[1];
  }
  *exact = sequences == 0;
  return literals + kMinMatch * sequences;
}

// What the blocks of a frame from `at` can regenerate, and where the frame
// ends; none when a block breaks the format.
std::optional<Span> WalkBlocks(FileView& file, const FrameHeader& frame, std::uint64_t* at,
                               std::uint64_t* headersLeft) {
  Span span;
  for (bool last = false; !last; --*headersLeft) {
    std::uint8_t head[3];
    if (*headersLeft == 0 || !file.ReadAt(*at, head, sizeof(head))) return std::nullopt;
    const std::uint64_t fields = LittleEndian(head, sizeof(head)), size = fields >> 3;
    const unsigned type = fields >> 1 & 0x03;
    last = (fields & 1) != 0;
    *at += sizeof(head);
    if (size > frame.blockMax) return std::nullopt;
    std::uint64_t least = size, most = size, stored = type == kRunLength ? 1 : size;
    if (type == kCompressed) {
      bool exact = false;
      const std::optional<std::uint64_t> literals = CompressedLeast(file, *at, size, &exact);
      if (!literals || *literals > frame.blockMax) return std::nullopt;
      least = *literals;
      most = exact ? least : frame.blockMax;
    } else if (type != kRaw && type != kRunLength) {
      return std::nullopt;
    }
    span.least += least;
    span.most += most;
    *at += stored;
  }
  *at += frame.checksum ? 4 : 0;
  return span;
}

}  // namespace

std::optional<SizeRecord> RecordedZstdSize(FileView& file) {
  std::uint64_t at = 0, total = 0, headersLeft = kMaxLayoutHeaders;
  bool fixed = true;
  while (at < file.size()) {
    std::uint8_t magic[8];
    if (headersLeft-- == 0 || !file.ReadAt(at, magic, 4)) return std::nullopt;
    const std::uint64_t kind = LittleEndian(magic, 4);
    if ((kind & kSkippableMask) == kSkippableMagic) {
      if (!file.ReadAt(at, magic, sizeof(magic))) return std::nullopt;
      at += sizeof(magic) + LittleEndian(magic + 4, 4);
      continue;
    }
    if (kind != kFrameMagic) return std::nullopt;
    const std::optional<FrameHeader> frame = ReadFrameHeader(file, at);
    if (!frame) return std::nullopt;
    at += frame->size;
    const std::optional<Span> span = WalkBlocks(file, *frame, &at, &headersLeft);
    if (!span || frame->contentSize < span->least || frame->contentSize > span->most ||
        __builtin_add_overflow(total, frame->contentSize, &total)) {
      return std::nullopt;
    }
    const bool frameFixed = span->least == span->most;
    if (frame->singleSegment && !frameFixed) return std::nullopt;
    fixed = fixed && frameFixed;
  }
  // The walk must end at the file's end, not past it; and the sum must be
  // a size the catalogue's integer holds.
  if (at != file.size() || total > std::uint64_t(INT64_MAX)) return std::nullopt;
  return SizeRecord{static_cast<std::int64_t>(total), fixed};
}

}  // namespace zoltce_archive
