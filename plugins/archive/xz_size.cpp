// The size an xz file records: the sum of its indexes' uncompressed sizes,
// one index at the end of each stream. liblzma's file-information decoder
// reads them from the footers backwards, checking each index's CRC32, each
// footer against its stream header, and the blocks the index lists against
// the stream's length, over every stream and the padding between them. An
// index can still lie with a CRC32 made to match, so each block is checked
// too: its header (with its own CRC32 and the sizes it may record), and the
// headers of its LZMA2 chunks, each of which says how many bytes it
// unpacks to. Summed, those are the size the block's data decodes to, as
// the decoder enforces chunk by chunk, and the index must agree. No chunk
// is decoded: a chunk header costs a few bytes for up to 2 MiB of data.

#include <lzma.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "archive/bounds.h"
#include "archive/recorded_size.h"

namespace zoltce_archive {

namespace {

// Bytes handed to the file-information decoder at a time, from where it asks.
constexpr std::size_t kInfoReadBlock = 16 << 10;

// The filters xz may put before LZMA2: branch converters and delta, which
// change bytes but never their count.
const lzma_vli kSizeKeepingFilters[] = {
    LZMA_FILTER_DELTA, LZMA_FILTER_X86,   LZMA_FILTER_POWERPC, LZMA_FILTER_IA64,
    LZMA_FILTER_ARM,   LZMA_FILTER_ARMTHUMB, LZMA_FILTER_SPARC,   LZMA_FILTER_ARM64,
};

// LZMA2 chunk control bytes (the first byte of each chunk header).
constexpr std::uint8_t kEndOfData = 0x00;
constexpr std::uint8_t kLastStoredChunk = 0x02;  // 0x01, 0x02: stored; 0x80 and up: LZMA
constexpr std::uint8_t kFirstLzmaChunk = 0x80;
constexpr std::uint8_t kFirstChunkWithProperties = 0xC0;

struct IndexFree {
  void operator()(lzma_index* index) const { lzma_index_end(index, nullptr); }
};
using Index = std::unique_ptr<lzma_index, IndexFree>;

class LzmaStream {
 public:
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&stream_); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  lzma_stream* get() { return &stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// The combined index of all the file's streams, when every check passes.
Index ReadIndex(FileView& file) {
  LzmaStream decoder;
  lzma_stream* stream = decoder.get();
  lzma_index* index = nullptr;
  if (lzma_file_info_decoder(stream, &index, kMaxXzIndexMemory, file.size()) != LZMA_OK) return nullptr;
  std::vector<std::uint8_t> buffer(kInfoReadBlock);
  std::uint64_t at = 0;
  for (;;) {
    if (stream->avail_in == 0) {
      if (at >= file.size()) return nullptr;
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size() - at));
      if (!file.ReadAt(at, buffer.data(), count)) return nullptr;
      stream->next_in = buffer.data();
      stream->avail_in = count;
      at += count;
    }
    const lzma_ret ret = lzma_code(stream, LZMA_RUN);
    if (ret == LZMA_STREAM_END) return Index(index);
    if (ret == LZMA_SEEK_NEEDED) {
      at = stream->seek_pos;
      stream->avail_in = 0;
    } else if (ret != LZMA_OK) {
      return nullptr;
    }
  }
}

bool KeepsSize(lzma_vli filter) {
  return std::find(std::begin(kSizeKeepingFilters), std::end(kSizeKeepingFilters), filter) !=
         std::end(kSizeKeepingFilters);
}

// LZMA2 last, and before it only filters that keep the size.
bool Lzma2SetsSize(const lzma_filter* filters) {
  std::size_t last = 0;
  while (filters[last + 1].id != LZMA_VLI_UNKNOWN) ++last;
  return filters[last].id == LZMA_FILTER_LZMA2 && std::all_of(filters, filters + last, [](const lzma_filter& f) {
           return KeepsSize(f.id);
         });
}

struct BlockData {
  std::uint64_t at;
  std::uint64_t size;
};

// Where the LZMA2 data of the block at `iter` lies, read from the block's
// header: a header whole and sound (its CRC32), recording no size but the
// index's, with filters that leave the size to LZMA2.
std::optional<BlockData> ReadBlockHeader(FileView& file, const lzma_index_iter& iter) {
  const std::uint64_t at = iter.block.compressed_file_offset;
  std::uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
  if (!file.ReadAt(at, header, 1) || header[0] == 0) return std::nullopt;  // 0 starts an index
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 1;
  if (iter.stream.flags == nullptr) return std::nullopt;
  block.check = iter.stream.flags->check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(header[0]);
  if (!file.ReadAt(at, header, block.header_size)) return std::nullopt;
  if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) return std::nullopt;
  const bool lzma2Sized = Lzma2SetsSize(filters);
  lzma_filters_free(filters, nullptr);
  if (!lzma2Sized || lzma_block_compressed_size(&block, iter.block.unpadded_size) != LZMA_OK) return std::nullopt;
  if (block.uncompressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != iter.block.uncompressed_size) {
    return std::nullopt;
  }
  return BlockData{at + block.header_size, block.compressed_size};
}

// The bytes the LZMA2 data `data` unpacks to, from its chunk headers; none
// unless the end-of-data byte ends it exactly.
std::optional<std::uint64_t> Lzma2Size(FileView& file, BlockData data, std::uint64_t* headersLeft) {
  const std::uint64_t end = data.at + data.size;
  std::uint64_t unpacked = 0;
  for (std::uint64_t at = data.at; at < end; --*headersLeft) {
    std::uint8_t chunk[6] = {};
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(chunk), end - at));
    if (*headersLeft == 0 || !file.ReadAt(at, chunk, got)) return std::nullopt;
    const std::uint8_t control = chunk[0];
    if (control == kEndOfData) {
      if (at + 1 != end) return std::nullopt;
      return unpacked;
    }
    std::size_t headerSize;
    std::uint64_t packed;
    if (control <= kLastStoredChunk) {
      headerSize = 3;
      packed = (std::uint64_t(chunk[1]) << 8 | chunk[2]) + 1;
      unpacked += packed;
    } else if (control >= kFirstLzmaChunk) {
      headerSize = control >= kFirstChunkWithProperties ? 6 : 5;
      unpacked += (std::uint64_t(control & 0x1F) << 16 | std::uint64_t(chunk[1]) << 8 | chunk[2]) + 1;
      packed = (std::uint64_t(chunk[3]) << 8 | chunk[4]) + 1;
    } else {
      return std::nullopt;
    }
    if (headerSize > got) return std::nullopt;
    at += headerSize + packed;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SizeRecord> RecordedXzSize(FileView& file) {
  const Index index = ReadIndex(file);
  if (!index) return std::nullopt;
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index.get());
  std::uint64_t headersLeft = kMaxLayoutHeaders;
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    const std::optional<BlockData> data = ReadBlockHeader(file, iter);
    if (!data || headersLeft == 0) return std::nullopt;
    --headersLeft;
    const std::optional<std::uint64_t> unpacked = Lzma2Size(file, *data, &headersLeft);
    if (!unpacked || *unpacked != iter.block.uncompressed_size) return std::nullopt;
  }
  // At most LZMA_VLI_MAX, 2^63 - 1.
  return SizeRecord{static_cast<std::int64_t>(lzma_index_uncompressed_size(index.get())), true};
}

}  // namespace zoltce_archive
