#ifndef ZOLTCE_PLUGINS_SUPPORT_ZIP_ARCHIVE_H_
#define ZOLTCE_PLUGINS_SUPPORT_ZIP_ARCHIVE_H_

// Read-only access to the parts of a zip package, streamed: a part is
// inflated as it is parsed, never held whole. Every archive has a budget of
// inflated bytes, so that a small file that inflates to gigabytes stops
// early instead of costing all of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <zip.h>

#include "support/byte_source.h"

namespace zoltce_plugin {

// Inflated bytes one package may cost, over all the parts read from it: the
// markup of a document is seldom more than a few dozen times its text, so
// the budget grows with the text asked for, from a floor that every
// ordinary document fits in.
constexpr std::uint64_t kMinInflateBudget = std::uint64_t(64) << 20;
constexpr std::uint64_t kInflateBytesPerTextByte = 64;
std::uint64_t InflateBudget(std::size_t textLimit);

class ZipEntry : public ByteSource {
 public:
  ZipEntry(zip_file_t* file, std::uint64_t* budget) : file_(file), budget_(budget) {}
  ~ZipEntry() override { zip_fclose(file_); }
  ZipEntry(const ZipEntry&) = delete;
  ZipEntry& operator=(const ZipEntry&) = delete;

  // -1 also when the package's budget is spent before the entry's end.
  int Read(char* buffer, int size) override;

 private:
  zip_file_t* file_;
  std::uint64_t* budget_;
};

class ZipArchive {
 public:
  // Null when `path` is not a readable zip archive.
  static std::unique_ptr<ZipArchive> Open(const std::string& path, std::uint64_t budget);
  ~ZipArchive() { zip_discard(zip_); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Part names are matched without regard to case, as packages require.
  bool Has(const std::string& name) const;
  // Null when the part is missing or cannot be read (encrypted, unknown
  // compression).
  std::unique_ptr<ZipEntry> OpenEntry(const std::string& name);
  // The same, the name matched byte for byte, as formats whose part names
  // are case-sensitive require: one probe of libzip's index of names, not a
  // scan of every entry, so a lookup costs the same in any archive.
  std::unique_ptr<ZipEntry> OpenExactEntry(const std::string& name);
  // Entries in the archive's directory.
  std::uint64_t EntryCount() const;
  // True once a read stopped because the budget ran out: what was read
  // until then is sound, the rest of the package is not looked at.
  bool BudgetSpent() const { return budget_ == 0; }

 private:
  ZipArchive(zip_t* zip, std::uint64_t budget) : zip_(zip), budget_(budget) {}
  std::unique_ptr<ZipEntry> OpenWith(const std::string& name, zip_flags_t flags);

  zip_t* zip_;
  std::uint64_t budget_;
};

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_ZIP_ARCHIVE_H_
