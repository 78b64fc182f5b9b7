#ifndef ZOLTCE_PLUGINS_SUPPORT_GZ_FILE_H_
#define ZOLTCE_PLUGINS_SUPPORT_GZ_FILE_H_

// A file's bytes as a ByteSource, inflated on the way when the file is
// gzip-compressed (AbiWord and PostScript files often are) and read as it
// stands when it is not. Every file has a budget of bytes delivered, so a
// small file that inflates to gigabytes, or a huge plain one, costs no more
// than the budget.

#include <cstdint>
#include <memory>
#include <string>

#include <zlib.h>

#include "support/byte_source.h"

namespace zoltce_plugin {

class GzFile : public ByteSource {
 public:
  // Null when `path` cannot be opened.
  static std::unique_ptr<GzFile> Open(const std::string& path, std::uint64_t budget);
  ~GzFile() override { gzclose(file_); }
  GzFile(const GzFile&) = delete;
  GzFile& operator=(const GzFile&) = delete;

  // -1 on a damaged stream, and once the budget is spent before the end.
  int Read(char* buffer, int size) override;
  bool BudgetSpent() const { return spent_; }

 private:
  GzFile(gzFile file, std::uint64_t budget) : file_(file), budget_(budget) {}

  gzFile file_;
  std::uint64_t budget_;
  bool spent_ = false;
};

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_GZ_FILE_H_
