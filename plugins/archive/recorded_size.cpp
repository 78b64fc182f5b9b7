/*
 * Picks the size reader that matches a file's one compression and gives it a view of the file with
 * bounds-checked reads at any offset. Small reads are served from a cached window, larger ones go
 * straight to the descriptor.
 */
#include "archive/recorded_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace zoltce_archive {

namespace {

using Reader = std::optional<SizeRecord> (*)(FileView&);

// Bytes of the file kept from the last read.
constexpr std::size_t kWindowBytes = 1 << 10;

struct RecordingFormat {
  int filterCode;  // libarchive's ARCHIVE_FILTER_*
  Reader read;
};

const RecordingFormat kRecordingFormats[] = {
    {ARCHIVE_FILTER_XZ, RecordedXzSize},
    {ARCHIVE_FILTER_ZSTD, RecordedZstdSize},
};

}  // namespace

FileView::FileView(int fd) : fd_(fd) {
  struct stat st;
  // Anything but a regular file keeps size 0, so every read of a byte or more is refused.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

bool FileView::ReadAt(std::uint64_t offset, void* into, std::size_t count) {
  // Subtracting after the first test avoids the overflow that offset + count could have.
  if (offset > size_ || count > size_ - offset) return false;
  auto* to = static_cast<char*>(into);
  if (count > kWindowBytes / 2) return ReadFromFile(offset, to, count);
  // A window of 1024 bytes at 0 cannot serve 6 bytes at 1020, which end at 1026, so it is refilled
  // from 1020.
  if (offset < windowAt_ || offset + count > windowAt_ + window_.size()) {
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, size_ - offset)));
    windowAt_ = offset;
    if (!ReadFromFile(offset, window_.data(), window_.size())) {
      // A partly filled window must not answer later reads.
      window_.clear();
      return false;
    }
  }
  std::copy_n(window_.data() + (offset - windowAt_), count, to);
  return true;
}

bool FileView::ReadFromFile(std::uint64_t offset, char* into, std::size_t count) const {
  while (count > 0) {
    // pread leaves the descriptor's offset alone; the outer reader goes on reading from there when
    // the stream is drained afterwards.
    const ssize_t got = pread(fd_, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it shrank after fstat.
    if (got <= 0) return false;
    into += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<SizeRecord> RecordedSize(archive* outer, int fd) {
  // The filters are the compressions and, last, the file itself ("none"):
  // a second compression inside would make the record the size of its
  // compressed data.
  if (archive_filter_count(outer) != 2) return std::nullopt;
  const int code = archive_filter_code(outer, 0);
  const auto* format = std::find_if(std::begin(kRecordingFormats), std::end(kRecordingFormats),
                                    [code](const RecordingFormat& f) { return f.filterCode == code; });
  if (format == std::end(kRecordingFormats)) return std::nullopt;
  FileView file(fd);
  return format->read(file);
}

}  // namespace zoltce_archive
