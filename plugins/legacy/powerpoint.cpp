// PowerPoint 97-2003: the text of the slides and of their notes, as the
// presentation's last save left them. The Current User stream points at the
// last edit; the chain of edits gives the persist directory (object id to
// the offset of its record); the Document container's slide lists name the
// slides and the notes in order and hold the slides' placeholder text, and
// the slides' and notes' drawings hold the text of their other shapes. The
// masters' text ("Click to edit ...") is left out, and so are the versions
// an incremental save left behind. A presentation whose edits cannot be
// followed is walked record by record, its masters still skipped.
//
// A container is walked while its records tile it; one that holds other
// data (some keep a zip) is left where its records stop fitting.
// Whether the document is encrypted is told by the Current User stream.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "legacy/bounds.h"
#include "legacy/formats.h"
#include "legacy/stream.h"

namespace zoltce_legacy {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint16_t kContainerVersion = 0x000F;

constexpr std::uint16_t kDocument = 0x03E8;
constexpr std::uint16_t kSlide = 0x03EE;
constexpr std::uint16_t kNotes = 0x03F0;
constexpr std::uint16_t kSlidePersist = 0x03F3;
constexpr std::uint16_t kMainMaster = 0x03F8;
constexpr std::uint16_t kSlideList = 0x0FF0;  // instance 0: slides, 1: masters, 2: notes
constexpr std::uint16_t kMasterList = 1;
constexpr std::uint16_t kUserEdit = 0x0FF5;
constexpr std::uint16_t kPersistDirectory = 0x1772;
constexpr std::uint16_t kTextChars = 0x0FA0;  // UTF-16LE
constexpr std::uint16_t kTextBytes = 0x0FA8;  // the low bytes of UTF-16: Latin-1

// The Current User atom: its token for an encrypted document, and where it
// keeps the offset of the last edit.
constexpr std::size_t kTokenAt = 12;
constexpr std::uint32_t kEncryptedToken = 0xF3D1C4DF;
constexpr std::size_t kCurrentEditAt = 16;
// In a UserEditAtom's data; the fields up to the document's id are needed.
constexpr std::size_t kLastEditAt = 8;
constexpr std::size_t kPersistDirectoryAt = 12;
constexpr std::size_t kDocumentIdAt = 16;
constexpr std::uint32_t kUserEditBytes = 20;
// A persist directory entry: the first id in its low 20 bits, the count of
// offsets that follow in its high 12.
constexpr std::uint32_t kPersistIdMask = 0x000FFFFF;
constexpr int kPersistCountShift = 20;

struct Header {
  std::uint16_t version = 0;
  std::uint16_t instance = 0;
  std::uint16_t type = 0;
  std::uint32_t size = 0;
  std::uint64_t data = 0;  // where its data starts

  bool IsContainer() const { return version == kContainerVersion; }
  std::uint64_t End() const { return data + size; }
};

bool IsEncrypted(GsfInfile* ole) {
  Stream user(ole, "Current User");
  std::string header;
  return user.Read(0, kTokenAt + 4, &header) && U32(header, kTokenAt) == kEncryptedToken;
}

class Presentation {
 public:
  Presentation(GsfInfile* ole, zoltce_plugin::TextSink& sink)
      : ole_(ole), stream_(ole, "PowerPoint Document"), sink_(sink), writer_(sink) {}

  Body Read() {
    if (!stream_.Valid()) return Body::kDamaged;
    std::uint64_t document = 0;
    if (FollowEdits(&document) && ReadDocument(document)) return Body::kRead;
    return Walk(0, stream_.Size(), true) ? Body::kRead : Body::kDamaged;
  }

 private:
  // The record header at `at`, its data inside [at, end); false past the
  // bound of records walked too.
  bool HeaderAt(std::uint64_t at, std::uint64_t end, Header* out) {
    std::string bytes;
    if (walked_++ >= kMaxRecords || at > end || end - at < kHeaderBytes || !stream_.Read(at, kHeaderBytes, &bytes)) {
      return false;
    }
    const std::uint16_t versionAndInstance = U16(bytes, 0);
    *out = {static_cast<std::uint16_t>(versionAndInstance & 0x000F),
            static_cast<std::uint16_t>(versionAndInstance >> 4), U16(bytes, 2), U32(bytes, 4), at + kHeaderBytes};
    return out->size <= end - out->data;
  }

  // The persist directory of every edit from the last one back, the newer
  // offset of an object winning; where the Document container is.
  bool FollowEdits(std::uint64_t* document) {
    Stream user(ole_, "Current User");
    std::string bytes;
    if (!user.Read(0, kCurrentEditAt + 4, &bytes)) return false;
    std::uint64_t edit = U32(bytes, kCurrentEditAt);
    std::uint32_t documentId = 0;
    for (bool last = true;; last = false) {
      Header header;
      if (!HeaderAt(edit, stream_.Size(), &header) || header.type != kUserEdit || header.size < kUserEditBytes ||
          !stream_.Read(header.data, kUserEditBytes, &bytes)) {
        return false;
      }
      if (last) documentId = U32(bytes, kDocumentIdAt);
      if (!ReadPersistDirectory(U32(bytes, kPersistDirectoryAt))) return false;
      const std::uint32_t previous = U32(bytes, kLastEditAt);
      // An earlier edit lies before the later one; anything else ends the chain.
      if (previous == 0 || previous >= edit) break;
      edit = previous;
    }
    const auto found = persist_.find(documentId);
    if (found == persist_.end()) return false;
    *document = found->second;
    return true;
  }

  bool ReadPersistDirectory(std::uint64_t at) {
    Header header;
    if (!HeaderAt(at, stream_.Size(), &header) || header.type != kPersistDirectory) return false;
    std::uint32_t id = 0, left = 0;
    bool within = true;
    const bool read = stream_.ForEachChunk(header.data, header.size & ~3u, [&](std::string_view chunk) {
      for (std::size_t i = 0; i + 4 <= chunk.size(); i += 4) {
        const std::uint32_t value = U32(chunk, i);
        if (left == 0) {
          id = value & kPersistIdMask;
          left = value >> kPersistCountShift;
          continue;
        }
        within = persistRead_++ < kMaxPersistObjects;
        if (!within) return false;
        persist_.emplace(id++, value);  // an object an edit after this one placed keeps its place
        --left;
      }
      return true;
    });
    return read && within;
  }

  // The slide lists of the Document container: each slide's placeholder
  // text, then the text of its drawing; then the notes.
  bool ReadDocument(std::uint64_t at) {
    Header document;
    if (!HeaderAt(at, stream_.Size(), &document) || document.type != kDocument || !document.IsContainer()) return false;
    Header list;
    for (std::uint64_t child = document.data; HeaderAt(child, document.End(), &list); child = list.End()) {
      if (list.type == kSlideList && list.instance != kMasterList) ReadSlideList(list);
    }
    return true;
  }

  void ReadSlideList(const Header& list) {
    std::uint32_t sheet = 0;
    bool pending = false;
    Header record;
    for (std::uint64_t at = list.data; !sink_.Full() && HeaderAt(at, list.End(), &record); at = record.End()) {
      if (record.type == kSlidePersist) {
        if (pending) ReadSheet(sheet);
        std::string id;
        pending = stream_.Read(record.data, 4, &id);
        sheet = U32(id, 0);
      } else if (IsText(record)) {
        ReadAtom(record);
      }
    }
    if (pending) ReadSheet(sheet);
  }

  void ReadSheet(std::uint32_t id) {
    const auto found = persist_.find(id);
    Header sheet;
    if (found == persist_.end() || !HeaderAt(found->second, stream_.Size(), &sheet) || !sheet.IsContainer() ||
        (sheet.type != kSlide && sheet.type != kNotes)) {
      return;
    }
    Walk(sheet.data, sheet.End(), false);
  }

  static bool IsText(const Header& record) { return record.type == kTextChars || record.type == kTextBytes; }
  static bool IsMaster(const Header& record) {
    return record.type == kMainMaster || (record.type == kSlideList && record.instance == kMasterList);
  }

  // The text atoms of the records in [begin, end), containers entered up to
  // the depth bound and masters skipped; false when a record of the range
  // itself does not fit, if `strict`.
  bool Walk(std::uint64_t begin, std::uint64_t end, bool strict) {
    std::vector<std::uint64_t> ends{end};
    std::uint64_t at = begin;
    while (!ends.empty() && !sink_.Full() && walked_ < kMaxRecords) {
      if (ends.back() - at < kHeaderBytes) {  // the container's end, or padding before it
        at = ends.back();
        ends.pop_back();
        continue;
      }
      Header record;
      if (!HeaderAt(at, ends.back(), &record)) {
        if (ends.size() == 1) return !strict || walked_ > kMaxRecords;
        at = ends.back();  // not records: left as it is
        ends.pop_back();
        continue;
      }
      if (IsText(record)) ReadAtom(record);
      const bool enter = record.IsContainer() && !IsMaster(record) && ends.size() <= kMaxRecordDepth;
      if (enter) ends.push_back(record.End());
      at = enter ? record.data : record.End();
    }
    return true;
  }

  void ReadAtom(const Header& atom) {
    const bool wide = atom.type == kTextChars;
    stream_.ForEachChunk(atom.data, atom.size & ~std::uint32_t(wide ? 1 : 0), [&](std::string_view chunk) {
      if (wide) {
        for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) writer_.Put(U16(chunk, i));
      } else {
        for (const char byte : chunk) writer_.Put(static_cast<unsigned char>(byte));
      }
      return !sink_.Full();
    });
    writer_.Separate('\n');
  }

  GsfInfile* ole_;
  Stream stream_;
  zoltce_plugin::TextSink& sink_;
  ParagraphWriter writer_;
  std::uint32_t walked_ = 0;
  std::uint32_t persistRead_ = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> persist_;
};

}  // namespace

Body ReadPowerPointText(GsfInfile* ole, zoltce_plugin::TextSink& sink) {
  if (IsEncrypted(ole)) return Body::kEncrypted;
  return Presentation(ole, sink).Read();
}

}  // namespace zoltce_legacy
