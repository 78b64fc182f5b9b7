#ifndef ZOLTCE_PLUGINS_ARCHIVE_RECORDED_SIZE_H_
#define ZOLTCE_PLUGINS_ARCHIVE_RECORDED_SIZE_H_

// The uncompressed size a single compressed file records of itself, read
// from its headers and indexes without decompressing it: an xz file's
// indexes, a zstd file's frame headers. A record counts only as far as the
// file's own layout bears it out (see each format's reader); anywhere else,
// and for the formats that record nothing trustworthy, the caller counts
// the decompressed data under its bounds, as it always did. A file whose
// headers are whole but whose compressed data is damaged past what the
// format probe decodes is listed with its recorded size, as an archive
// whose member data is damaged is listed by its headers.
//
// gzip records the size modulo 2^32 in its last four bytes, but nothing
// short of inflating tells those bytes from the data of a file cut short
// or from a tail appended after the stream, so a cut download would claim
// a size: gzip is counted, whatever its size or number of members. bzip2
// records no size.

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zoltce_archive {

// Reads at given places of an open file, the small ones from a window of
// the file kept from the last, since headers lie close together where the
// data between them is small.
class FileView {
 public:
  explicit FileView(int fd);  // `fd` stays the caller's
  std::uint64_t size() const { return size_; }
  // The `count` bytes at `offset`, all of them, or false.
  bool ReadAt(std::uint64_t offset, void* into, std::size_t count);

 private:
  bool ReadFromFile(std::uint64_t offset, char* into, std::size_t count) const;

  int fd_;
  std::uint64_t size_ = 0;
  std::vector<char> window_;
  std::uint64_t windowAt_ = 0;
};

// A size a file records, where its layout bears it out.
struct SizeRecord {
  std::int64_t bytes = 0;
  // The layout fixes the size: data that decodes at all decodes to this
  // many bytes. Else it only bounds it, and the count of the data decides
  // as far as the decompression budget reaches.
  bool fixed = false;
};

std::optional<SizeRecord> RecordedXzSize(FileView& file);
std::optional<SizeRecord> RecordedZstdSize(FileView& file);

// The size recorded by the file open as `fd`, whose decompressed stream
// `outer` reads, when one compression alone lies over the data and its
// format records a size that the file bears out.
std::optional<SizeRecord> RecordedSize(archive* outer, int fd);

}  // namespace zoltce_archive

#endif  // ZOLTCE_PLUGINS_ARCHIVE_RECORDED_SIZE_H_
