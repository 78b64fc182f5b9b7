// Markup plug-in: HTML, XHTML and other XML. The title, the declared
// properties (<meta> elements, the document's language; for other XML the
// first title, creator, description ... elements) and the visible text.
//
// The text comes from the support library's markup walk, which parses the
// file in chunks as they are read: the file is read only until the text is
// complete, and never more than kMaxInputBytes of it. The properties are
// taken from the walk's element events as they pass.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"
#include "markup/markup_fields.h"
#include "support/guard.h"
#include "support/markup_text.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_markup::FieldCandidates;
using zoltce_markup::FieldRow;
using zoltce_plugin::MarkupDialect;
using zoltce_plugin::MarkupText;

namespace {

constexpr char kLogUnit[] = "plugin_markup";

// The head that tells a binary file, and the first chunk the parser gets.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Markup read from one file at most, whatever the text limit.
constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;
// A title or an author longer than this is not one.
constexpr std::size_t kMaxPropertyBytes = 4096;

// UTF-32 and UTF-16 (either order), UTF-8. The parsers read the mark
// themselves.
const std::string_view kByteOrderMarks[] = {
    std::string_view("\xFF\xFE\0\0", 4), std::string_view("\0\0\xFE\xFF", 4), std::string_view("\xEF\xBB\xBF", 3),
    std::string_view("\xFF\xFE", 2),     std::string_view("\xFE\xFF", 2),
};

bool HasByteOrderMark(std::string_view head) {
  for (std::string_view mark : kByteOrderMarks) {
    if (head.compare(0, mark.size(), mark) == 0) return true;
  }
  return false;
}

// Control characters other than blanks do not occur in text; a file whose
// head has more than a stray one is binary. Text in UTF-16 or UTF-32 is
// full of NULs, but marked (or begins with "<").
bool LooksBinary(std::string_view head) {
  if (HasByteOrderMark(head) || head.compare(0, 2, std::string_view("<\0", 2)) == 0 ||
      head.compare(0, 2, std::string_view("\0<", 2)) == 0) {
    return false;
  }
  std::size_t controls = 0;
  for (const char c : head) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1B) ++controls;
  }
  return controls > head.size() / 1000 + 1;
}

// The file: the head already read, then the rest up to kMaxInputBytes.
class FileInput : public zoltce_plugin::ByteSource {
 public:
  FileInput(int fd, std::vector<char> head) : fd_(fd), head_(std::move(head)), total_(head_.size()) {}

  int Read(char* buffer, int size) override {
    if (size <= 0) return 0;
    const std::size_t room = static_cast<std::size_t>(size);
    if (headRead_ < head_.size()) {
      const std::size_t n = std::min(room, head_.size() - headRead_);
      std::memcpy(buffer, head_.data() + headRead_, n);
      headRead_ += n;
      return static_cast<int>(n);
    }
    if (total_ >= kMaxInputBytes) return 0;
    const ssize_t got = read(fd_, buffer, std::min(room, kMaxInputBytes - total_));
    if (got <= 0) return got < 0 ? -1 : 0;
    total_ += static_cast<std::size_t>(got);
    return static_cast<int>(got);
  }

 private:
  int fd_;
  std::vector<char> head_;
  std::size_t headRead_ = 0;  // of head_, handed to the parser
  std::size_t total_;         // bytes read from the file
};

// The properties, taken from the walk's elements: an HTML document's title,
// <meta> elements and language; the first property elements of other XML.
class Properties : public zoltce_plugin::MarkupListener {
 public:
  explicit Properties(bool textWanted) : textWanted_(textWanted) {}

  void OnRoot(std::string_view, const xmlChar** attributes) override {
    fields_.Offer(zoltce_markup::kLanguageRow, zoltce_markup::kRankDocument,
                  zoltce_plugin::MarkupAttribute(attributes, "lang"));
  }
  void OnStart(MarkupText& walk, std::string_view name, const xmlChar** attributes) override;
  void OnEnd() override;
  void OnText(std::string_view text) override {
    if (captureRow_ != nullptr && captured_.size() < kMaxPropertyBytes) {
      captured_.append(text.substr(0, kMaxPropertyBytes - captured_.size()));
    }
  }

  void Store(Json::Value& out) const { fields_.Store(out); }

 private:
  void StartCapture(const FieldRow& row) {
    capturing_.back() = true;
    captureRow_ = &row;
    captured_.clear();
  }

  bool textWanted_;
  FieldCandidates fields_;
  std::vector<bool> capturing_;  // of each open element: its text is the property being taken
  const FieldRow* captureRow_ = nullptr;
  std::string captured_;
};

void Properties::OnStart(MarkupText& walk, std::string_view name, const xmlChar** attributes) {
  capturing_.push_back(false);
  if (!walk.HtmlRules()) {
    const FieldRow* row = zoltce_markup::XmlPropertyRow(name);
    if (row != nullptr && captureRow_ == nullptr) StartCapture(*row);
  } else if (name == "body") {
    // Without text wanted, the properties in the head are all there is.
    if (!textWanted_) walk.Stop();
  } else if (name == "meta") {
    std::string_view label = zoltce_plugin::MarkupAttribute(attributes, "name");
    if (label.empty()) label = zoltce_plugin::MarkupAttribute(attributes, "property");
    if (label.empty()) label = zoltce_plugin::MarkupAttribute(attributes, "http-equiv");
    zoltce_markup::OfferMeta(fields_, label, zoltce_plugin::MarkupAttribute(attributes, "content"));
  } else if (name == "title" && !walk.InBody() && captureRow_ == nullptr) {
    StartCapture(zoltce_markup::kTitleRow);
  }
}

void Properties::OnEnd() {
  if (capturing_.empty()) return;
  if (capturing_.back()) {
    fields_.Offer(*captureRow_, zoltce_markup::kRankDocument, captured_);
    captureRow_ = nullptr;
  }
  capturing_.pop_back();
}

// Parses the file from `fd` on; false when it held no markup.
bool Run(int fd, const std::string& path, MarkupDialect dialect, zoltce_plugin::TextSink& sink, Properties& properties) {
  std::vector<char> head(kChunkBytes);
  const ssize_t got = read(fd, head.data(), head.size());
  if (got <= 0) return false;
  head.resize(static_cast<std::size_t>(got));
  if (LooksBinary(std::string_view(head.data(), head.size()))) return false;
  FileInput input(fd, std::move(head));
  MarkupText walk(dialect, sink, &properties);
  return walk.Run(input, path.c_str());
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ZOLT_LOG("Cannot open markup file, path=%s", path.c_str());
    CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const std::string ext = CE::GetFileExtension(path, cfg);
  const MarkupDialect dialect = ext == "html" || ext == "htm" ? MarkupDialect::kHtml : MarkupDialect::kXml;
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  Properties properties(sink.Wanted());
  const bool ok = Run(fd, path, dialect, sink, properties);
  close(fd);
  if (!ok) {
    ZOLT_LOG("Not a markup file, path=%s", path.c_str());
    return false;
  }
  properties.Store(out);
  sink.Store(out);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("markup", Extract, out, path, cfg);
}
