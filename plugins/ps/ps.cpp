// PostScript plug-in: PostScript documents and EPS drawings, also with a DOS
// EPS binary header (its PostScript section is read). Fields from the
// structuring comments: title, creator, the "for" names as authors,
// creation date, page count, and the bounding box's size as the page size
// in points; "(atend)" values from the trailer. Gzipped files are inflated
// on the way. The text: strings painted
// by the show operators, where the program paints them plainly. Bounds: the
// first 16 MiB of the program and its last 64 KiB for the trailer, comment
// lines of 4 KiB, string literals of 64 KiB; the text limit ends the walk.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/log.h"
#include "ps/ps_reader.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/gz_file.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldRow;

constexpr char kLogUnit[] = "plugin_ps";

// The comments and the text of a document come first; what follows is
// pages of drawing, fonts and images.
constexpr std::uint64_t kMaxReadBytes = std::uint64_t{16} << 20;
// A trailer holds a handful of comments after the last page.
constexpr std::uint64_t kTrailerBytes = 64 * 1024;
// A gzipped document is inflated to its end for its trailer, at most this
// much of it.
constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{256} << 20;

// "For" names whom the document was made for: its authors, as desktop
// search shows them.
const FieldRow kCommentFields[] = {
    {"Title", CE::MD_TITLE, FieldKind::kString},
    {"Creator", CE::MD_CREATOR, FieldKind::kString},
    {"For", CE::MD_AUTHORS, FieldKind::kList},
    {"CreationDate", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"Pages", CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
    {"width", CE::MD_PAGE_WIDTH, FieldKind::kInteger},
    {"height", CE::MD_PAGE_HEIGHT, FieldKind::kInteger},
};

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

bool ReadRange(FILE* file, std::uint64_t offset, std::uint64_t length, std::string* bytes) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  bytes->resize(length);
  bytes->resize(std::fread(bytes->data(), 1, length, file));
  return !std::ferror(file);
}

// "llx lly urx ury" as a width and a height.
void AddBoxSize(zoltce_plugin::FieldMap* comments) {
  const auto box = comments->find("BoundingBox");
  if (box == comments->end() || box->second.empty()) return;
  double llx, lly, urx, ury;
  char extra;
  if (std::sscanf(box->second[0].c_str(), "%lf %lf %lf %lf %c", &llx, &lly, &urx, &ury, &extra) != 4) return;
  if (urx < llx || ury < lly) return;
  (*comments)["width"] = {std::to_string(std::llround(urx - llx))};
  (*comments)["height"] = {std::to_string(std::llround(ury - lly))};
}

// The program of a plain file: all of it up to kMaxReadBytes, and its last
// kTrailerBytes beyond that.
bool ReadPlain(FILE* file, const zoltce_ps::Section& section, std::string* body, std::string* trailer) {
  bool read = ReadRange(file, section.offset, std::min(section.length, kMaxReadBytes), body);
  if (section.length > kMaxReadBytes) {
    read = ReadRange(file, section.offset + section.length - kTrailerBytes, kTrailerBytes, trailer) && read;
  }
  return read;
}

// The same of a gzipped file, inflated on the way: the trailer is what
// came last before the end, or before the inflate bound.
bool ReadGzipped(const std::string& path, std::string* body, std::string* trailer) {
  const std::unique_ptr<zoltce_plugin::GzFile> file = zoltce_plugin::GzFile::Open(path, kMaxInflatedBytes);
  if (!file) return false;
  std::string chunk(kTrailerBytes, '\0');
  int got = 0;
  for (;;) {
    // The body fills to its bound exactly, as a plain file's does.
    const bool inBody = body->size() < kMaxReadBytes;
    const std::size_t want = inBody ? std::min<std::size_t>(chunk.size(), kMaxReadBytes - body->size()) : chunk.size();
    if ((got = file->Read(&chunk[0], static_cast<int>(want))) <= 0) break;
    (inBody ? *body : *trailer).append(chunk, 0, static_cast<std::size_t>(got));
    if (trailer->size() > 2 * kTrailerBytes) trailer->erase(0, trailer->size() - kTrailerBytes);
  }
  if (trailer->size() > kTrailerBytes) trailer->erase(0, trailer->size() - kTrailerBytes);
  if (file->BudgetSpent()) zoltce_plugin::SayReadInPart(zoltce_plugin::kBoundReached);
  return got == 0 || file->BudgetSpent();
}

bool IsGzipped(const std::string& head) { return head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b'; }

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const File file(std::fopen(path.c_str(), "rbe"), std::fclose);
  struct stat info;
  std::string head;
  if (!file || fstat(fileno(file.get()), &info) != 0 ||
      !ReadRange(file.get(), 0, zoltce_ps::kProbeBytes, &head)) {
    ZOLT_LOG("Cannot read document, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  std::string body, trailer;
  bool read = true;
  zoltce_ps::Section section;
  if (IsGzipped(head)) {
    read = ReadGzipped(path, &body, &trailer);
    const std::uint64_t inflated = body.size() + trailer.size();
    if (!zoltce_ps::LocatePostScript(body.substr(0, zoltce_ps::kProbeBytes), inflated, &section)) {
      ZOLT_LOG("Not a PostScript document, path=%s", path.c_str());
      return false;
    }
    // A binary EPS header inside the compression: its section alone.
    if (section.offset != 0) body = body.substr(std::min<std::uint64_t>(section.offset, body.size()), section.length);
  } else {
    if (!zoltce_ps::LocatePostScript(head, static_cast<std::uint64_t>(info.st_size), &section)) {
      ZOLT_LOG("Not a PostScript document, path=%s", path.c_str());
      return false;
    }
    read = ReadPlain(file.get(), section, &body, &trailer);
  }
  zoltce_plugin::FieldMap comments;
  zoltce_ps::ReadComments(body, trailer, &comments);
  AddBoxSize(&comments);
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(comments), {kCommentFields}, out);
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  if (sink.Wanted()) zoltce_ps::ReadShownText(body, sink);
  sink.Store(out);
  if (!read) ZOLT_LOG("Cannot read document, path=%s", path.c_str());
  return read;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("ps", Extract, out, path, cfg);
}
