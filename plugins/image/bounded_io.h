#ifndef ZOLTCE_PLUGINS_IMAGE_BOUNDED_IO_H_
#define ZOLTCE_PLUGINS_IMAGE_BOUNDED_IO_H_

// What exiv2 reads a file through: an open descriptor, seen only up to a
// bound, with a budget of reads. exiv2's own file access walks a damaged
// JPEG byte by byte looking for a marker, a PNG of empty chunks chunk by
// chunk, and maps TIFF files whole; through this a 4 GB file costs what
// the first kMaxMetadataBytes of it cost at most, and a walk stops after
// kMaxReads reads, whatever the file holds.

#include <cstdint>
#include <string>

#include <exiv2/basicio.hpp>

namespace zoltce_image {

// Where the metadata of every format exiv2 reads is: at the start (JPEG,
// PSD, raw files), or in chunks and boxes walked from the start. Beyond
// this the file seems to end. A bound on address space, not on memory: a
// TIFF structure is mapped, so only the pages its directories are on are
// read.
constexpr std::uint64_t kMaxMetadataBytes = std::uint64_t{256} << 20;
// Reads one file may take: a JPEG's few dozen segments, a PNG's chunks;
// a hostile file's walk ends here.
constexpr long kMaxReads = 1 << 16;

class BoundedIo : public Exiv2::BasicIo {
 public:
  BoundedIo(int fd, std::uint64_t fileSize, std::string path);
  ~BoundedIo() override;
  BoundedIo(const BoundedIo&) = delete;
  BoundedIo& operator=(const BoundedIo&) = delete;

  int open() override;
  int close() override;
  // Read-only: writes fail.
  long write(const Exiv2::byte* data, long count) override;
  long write(Exiv2::BasicIo& source) override;
  int putb(Exiv2::byte data) override;
  void transfer(Exiv2::BasicIo& source) override;

  Exiv2::DataBuf read(long count) override;
  long read(Exiv2::byte* buffer, long count) override;
  int getb() override;
  int seek(long offset, Position from) override;
  Exiv2::byte* mmap(bool writable = false) override;
  int munmap() override;
  long tell() const override { return static_cast<long>(position_); }
  size_t size() const override { return static_cast<size_t>(size_); }
  bool isopen() const override { return true; }
  int error() const override { return error_ ? 1 : 0; }
  bool eof() const override { return eof_; }
  std::string path() const override { return path_; }

 private:
  int fd_;
  std::uint64_t size_;  // of the file, at most kMaxMetadataBytes
  std::string path_;
  std::uint64_t position_ = 0;
  long reads_ = 0;
  bool eof_ = false;
  bool error_ = false;
  void* mapped_ = nullptr;
};

}  // namespace zoltce_image

#endif  // ZOLTCE_PLUGINS_IMAGE_BOUNDED_IO_H_
