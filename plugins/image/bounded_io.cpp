/*
 * Feeds exiv2 from a caller's descriptor through pread and mmap, neither of which moves the
 * descriptor's own offset. Both paths end at size_, fixed in the constructor; the position, end
 * flag and read count govern only the reading path. Single bytes and whole buffers go through the
 * pointer form of read, where the budget is charged, and open rewinds without renewing it. A
 * mapping is made on demand and lasts until munmap, close or destruction.
 */
#include "image/bounded_io.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <exiv2/error.hpp>

namespace zoltce_image {

BoundedIo::BoundedIo(int fd, std::uint64_t fileSize, std::string path)
    : fd_(fd), size_(std::min(fileSize, kMaxMetadataBytes)), path_(std::move(path)) {}

BoundedIo::~BoundedIo() { munmap(); }

// exiv2 opens and closes the source around each pass; the descriptor stays
// open, owned by the caller.
int BoundedIo::open() {
  position_ = 0;
  eof_ = false;
  return 0;
}

int BoundedIo::close() {
  munmap();
  return 0;
}

long BoundedIo::write(const Exiv2::byte*, long) { return 0; }
long BoundedIo::write(Exiv2::BasicIo&) { return 0; }
int BoundedIo::putb(Exiv2::byte) { return EOF; }
void BoundedIo::transfer(Exiv2::BasicIo&) { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }

Exiv2::DataBuf BoundedIo::read(long count) {
  // As exiv2's own sources do: no buffer larger than the source.
  if (count < 0 || static_cast<std::uint64_t>(count) > size_) throw Exiv2::Error(Exiv2::kerInvalidMalloc);
  Exiv2::DataBuf buffer(count);
  const long got = read(buffer.pData_, count);
  buffer.size_ = got;
  return buffer;
}

long BoundedIo::read(Exiv2::byte* buffer, long count) {
  if (count <= 0) return 0;
  // A call for one byte counts as much as a large one, and so does a call at the end. Once the
  // budget is gone, later reads look like the end of the file, even after a seek has cleared eof_.
  if (++reads_ > kMaxReads || position_ >= size_) {
    eof_ = true;
    return 0;
  }
  const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size_ - position_);
  std::uint64_t done = 0;
  while (done < wanted) {
    const ssize_t got = pread(fd_, buffer + done, wanted - done, static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = true;
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  position_ += done;
  // With size_ 100 and position_ 90, a request for 20 returns 10 and sets eof_. A failed pread
  // shortens the result the same way.
  if (done < static_cast<std::uint64_t>(count)) eof_ = true;
  return static_cast<long>(done);
}

int BoundedIo::getb() {
  Exiv2::byte byte = 0;
  return read(&byte, 1) == 1 ? byte : EOF;
}

int BoundedIo::seek(long offset, Position from) {
  const std::int64_t base = from == beg ? 0 : from == cur ? static_cast<std::int64_t>(position_) : size_;
  const std::int64_t target = base + offset;
  // A target past the end is accepted; a read there returns 0.
  if (target < 0) return 1;
  position_ = static_cast<std::uint64_t>(target);
  eof_ = false;
  return 0;
}

Exiv2::byte* BoundedIo::mmap(bool writable) {
  if (writable) throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "mmap for writing");
  if (mapped_ == nullptr && size_ > 0) {
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapping == MAP_FAILED) throw Exiv2::Error(Exiv2::kerCallFailed, path_, "mmap", errno);
    mapped_ = mapping;
  }
  return static_cast<Exiv2::byte*>(mapped_);
}

int BoundedIo::munmap() {
  if (mapped_ != nullptr) ::munmap(mapped_, size_);
  mapped_ = nullptr;
  return 0;
}

}  // namespace zoltce_image
