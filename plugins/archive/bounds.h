#ifndef ZOLTCE_PLUGINS_ARCHIVE_BOUNDS_H_
#define ZOLTCE_PLUGINS_ARCHIVE_BOUNDS_H_

// What one archive may cost, whatever its headers declare. A listing that
// reaches a bound stops there and keeps what it has: the names and the
// count so far.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "support/text_sink.h"

namespace zoltce_archive {

// Members walked. Source trees of the largest projects hold tens of
// thousands of files; an archive of millions of empty members is a bomb.
constexpr std::size_t kMaxEntries = 100000;

// Bytes of one member name: no path Linux can open is longer (PATH_MAX), so
// a longer name marks a forged archive, and the walk ends before it.
constexpr std::size_t kMaxNameBytes = 4096;

// Bytes of all names walked, those in the text and those only counted
// after the text is full: as much as the largest text holds.
constexpr std::size_t kMaxListingBytes = zoltce_plugin::kMaxTextLimit;

// Decompressed bytes read to walk a compressed stream. The headers of a
// .tar.xz lie between its members' data, and only decompressing that data
// reaches the next header; past this budget the rest is not looked at.
constexpr std::uint64_t kMaxDecompressedBytes = std::uint64_t(256) << 20;

// Wall-clock time of one walk, well inside a worker's limit. Solid rar and
// compressed cab folders decompress the members they skip inside the
// reader, where no byte count sees it; the clock does.
constexpr std::chrono::seconds kMaxWalkTime{20};

// Memory the indexes of an xz file may take when its recorded size is read:
// 16 bytes a block and some 300 a stream, so four million blocks or two
// hundred thousand streams. A larger index is a forged one, and the data
// is counted instead.
constexpr std::uint64_t kMaxXzIndexMemory = std::uint64_t(64) << 20;

// Chunk, block and frame headers read to check a recorded size against
// the data's layout. xz writes LZMA2 chunks of 64 KiB of data or more,
// zstd blocks of 128 KiB, so this covers files of tens of gigabytes; one
// cut into smaller pieces is counted instead.
constexpr std::uint64_t kMaxLayoutHeaders = std::uint64_t(1) << 20;

}  // namespace zoltce_archive

#endif  // ZOLTCE_PLUGINS_ARCHIVE_BOUNDS_H_
