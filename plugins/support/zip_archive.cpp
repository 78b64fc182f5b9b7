/*
 * Streams zip entries through libzip under one allowance of inflated bytes per archive. Open
 * yields the archive, its lookups yield entries, and each Read takes the bytes it delivered off
 * the archive's count. At zero, a read can only report the end or fail.
 */
#include "support/zip_archive.h"

#include <algorithm>

namespace zoltce_plugin {

std::uint64_t InflateBudget(std::size_t textLimit) {
  // The floor holds up to 1 MiB of text; 2 MiB gives 128 MiB.
  return std::max<std::uint64_t>(kMinInflateBudget, kInflateBytesPerTextByte * textLimit);
}

int ZipEntry::Read(char* buffer, int size) {
  if (size <= 0) return 0;
  if (*budget_ == 0) {
    // An entry that ends exactly on the budget still ends cleanly.
    char probe;
    return zip_fread(file_, &probe, 1) == 0 ? 0 : -1;
  }
  // Capped by both, so the subtraction below cannot wrap and the result fits an int.
  const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), *budget_);
  const zip_int64_t got = zip_fread(file_, buffer, want);
  if (got < 0) return -1;
  *budget_ -= static_cast<std::uint64_t>(got);
  return static_cast<int>(got);
}

std::unique_ptr<ZipArchive> ZipArchive::Open(const std::string& path, std::uint64_t budget) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return nullptr;
  return std::unique_ptr<ZipArchive>(new ZipArchive(zip, budget));
}

bool ZipArchive::Has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE) >= 0; }

std::unique_ptr<ZipEntry> ZipArchive::OpenEntry(const std::string& name) { return OpenWith(name, ZIP_FL_NOCASE); }

std::unique_ptr<ZipEntry> ZipArchive::OpenExactEntry(const std::string& name) { return OpenWith(name, 0); }

std::unique_ptr<ZipEntry> ZipArchive::OpenWith(const std::string& name, zip_flags_t flags) {
  zip_file_t* file = zip_fopen(zip_, name.c_str(), flags);
  if (file == nullptr) return nullptr;
  // The entry keeps a pointer into this archive, which must outlive it; entries open together
  // drain the same count.
  return std::make_unique<ZipEntry>(file, &budget_);
}

std::uint64_t ZipArchive::EntryCount() const {
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace zoltce_plugin
