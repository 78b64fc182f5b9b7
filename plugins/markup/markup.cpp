// Markup plug-in: HTML, XHTML and other XML. The title, the declared
// properties (<meta> elements, the document's language; for other XML the
// first title, creator, description ... elements) and the visible text,
// through the support library's markup reader: HTML by libxml2's HTML
// parser, which copes with tag soup; the XML family by its XML parser in
// recovery mode, which knows empty elements, CDATA sections and the
// encoding declaration. The file is read a chunk at a time, only until the
// text is complete and never more than kMaxMarkupInputBytes of it.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/log.h"
#include "support/byte_source.h"
#include "support/guard.h"
#include "support/markup_reader.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_plugin::MarkupDialect;

namespace {

constexpr char kLogUnit[] = "plugin_markup";

// The file, read as it is parsed.
class FileSource : public zoltce_plugin::ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // A read error ends the file as its end does: what came before stands.
  int Read(char* buffer, int size) override {
    const ssize_t got = read(fd_, buffer, static_cast<std::size_t>(size));
    return got < 0 ? 0 : static_cast<int>(got);
  }

 private:
  int fd_;
};

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ZOLT_LOG("Cannot open markup file, path=%s", path.c_str());
    CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  FileSource file(fd);
  const std::string ext = CE::GetFileExtension(path, cfg);
  const MarkupDialect dialect = ext == "html" || ext == "htm" ? MarkupDialect::kHtml : MarkupDialect::kXml;
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  if (!zoltce_plugin::ReadMarkup(file, dialect, path, sink, &out).markup) {
    ZOLT_LOG("Not a markup file, path=%s", path.c_str());
    return false;
  }
  sink.Store(out);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("markup", Extract, out, path, cfg);
}
