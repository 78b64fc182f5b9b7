#ifndef ZOLTCE_PLUGINS_ARCHIVE_INPUT_H_
#define ZOLTCE_PLUGINS_ARCHIVE_INPUT_H_

// Where libarchive reads an archive from: the file itself, or the
// decompressed stream of a compressed file. Both check the walk's budget on
// every read, since skipping a member's data happens inside one call into
// libarchive, and only the reads it asks for show the skip's progress.

#include <archive.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/bounds.h"

namespace zoltce_archive {

// Why a walk ended.
enum class Stop {
  kEnd,               // the last member was listed
  kDamage,            // the archive cannot be read on
  kEntries,           // the bounds of bounds.h, in their order
  kNameLength,
  kListingSize,
  kDecompressedBytes,
  kTime,
};

class Budget {
 public:
  Budget();
  // False once the walk's time is up; `stop` then says so.
  bool TimeLeft();
  // False once the decompressed bytes counted reach the budget; `stop`
  // then says so. A walk costs at most one block more than the budget.
  bool DecompressedLeft();
  void SpendDecompressed(std::uint64_t bytes);
  Stop stop() const { return stop_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t decompressedLeft_ = kMaxDecompressedBytes;
  Stop stop_ = Stop::kEnd;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

// An open file, read in blocks, skipped and sought without reading, so
// that an uncompressed archive costs its headers only.
class FileInput {
 public:
  FileInput(int fd, Budget* budget);  // `fd` stays the caller's
  // Opens `reader` from the start of the file; `seekable` for the readers
  // that go to a central directory at the end (zip, 7z).
  int Open(archive* reader, bool seekable);

 private:
  static la_ssize_t Read(archive* reader, void* self, const void** block);
  static la_int64_t Skip(archive* reader, void* self, la_int64_t request);
  static la_int64_t Seek(archive* reader, void* self, la_int64_t offset, int whence);

  int fd_;
  off_t size_;
  Budget* budget_;
  std::vector<char> buffer_;
};

// The data of the single entry of `outer`, a compressed stream opened with
// libarchive's raw format: what a tar or cpio reader walks, block by block,
// each counted against the budget.
class StreamInput {
 public:
  StreamInput(archive* outer, Budget* budget) : outer_(outer), budget_(budget) {}
  int Open(archive* reader);
  // True once the compressed stream failed to decompress (cut or corrupt).
  bool Damaged() const { return damaged_; }
  // Reads the rest of the stream, as far as the budget goes: true, with the
  // size of all the stream's data, when it ends within the budget.
  bool Drain(std::int64_t* size);

 private:
  static la_ssize_t Read(archive* reader, void* self, const void** block);
  // The next block of data: its size, 0 at the end, -1 when the budget or
  // the stream stops it.
  la_ssize_t Next(const void** block);

  archive* outer_;
  Budget* budget_;
  std::uint64_t handedOut_ = 0;
  bool damaged_ = false;
};

}  // namespace zoltce_archive

#endif  // ZOLTCE_PLUGINS_ARCHIVE_INPUT_H_
