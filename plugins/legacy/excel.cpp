// Excel 97-2003 (BIFF8) and Excel 5/95 (BIFF5): the text of the cells. The
// workbook stream (Workbook; Book for BIFF5) holds the globals and then a
// substream per sheet, each from BOF to EOF, and is walked to its end.
// BIFF8 keeps the text of every text cell in the shared-string table: the
// SST record of the globals and the CONTINUE records after it; a string
// cut by a CONTINUE goes on there after a new flags byte, which may change
// its width. Rich-text runs and phonetic data are skipped. A cell of
// another writer may hold its own string (LABEL). BIFF5 has a LABEL or
// RSTRING record per text cell, its 8-bit text in the workbook's code page
// (CODEPAGE).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "legacy/bounds.h"
#include "legacy/formats.h"
#include "legacy/stream.h"

namespace zoltce_legacy {

namespace {

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kRichLabel = 0x00D6;  // RSTRING, BIFF5's label with formatting runs
constexpr std::size_t kHeaderBytes = 4;
// BOF's version: BIFF8 from this one on.
constexpr std::uint16_t kBiff8 = 0x0600;
// A label's string after its cell's row, column and format.
constexpr std::size_t kLabelTextAt = 6;

// The records whose data is read.
constexpr std::uint16_t kWantedRecords[] = {kBof, kCodePage, kSst, kContinue, kLabel, kRichLabel};

constexpr unsigned char kHighByte = 0x01;
constexpr unsigned char kPhonetic = 0x04;
constexpr unsigned char kRich = 0x08;

Stream OpenWorkbook(GsfInfile* ole) {
  Stream workbook(ole, "Workbook");
  return workbook.Valid() ? std::move(workbook) : Stream(ole, "Book");
}

// The records of the stream one after the other: of those wanted the data
// too (a BIFF record holds at most 8 KiB), of the others the header.
class Records {
 public:
  explicit Records(Stream& stream) : stream_(stream) {}

  bool Next(std::uint16_t* type) {
    std::string header;
    if (walked_++ >= kMaxRecords || !stream_.Read(at_, kHeaderBytes, &header)) return false;
    *type = U16(header, 0);
    const std::uint16_t size = U16(header, 2);
    const bool wanted =
        std::find(std::begin(kWantedRecords), std::end(kWantedRecords), *type) != std::end(kWantedRecords);
    data_.clear();
    if (wanted && !stream_.Read(at_ + kHeaderBytes, size, &data_)) return false;
    at_ += kHeaderBytes + size;
    return at_ <= stream_.Size();
  }
  const std::string& Data() const { return data_; }

 private:
  Stream& stream_;
  std::uint64_t at_ = 0;
  std::uint32_t walked_ = 0;
  std::string data_;
};

// The table's bytes across its CONTINUE records.
class TableCursor {
 public:
  explicit TableCursor(Records& records) : records_(records), bytes_(records.Data()) {}

  bool Byte(unsigned char* value) {
    if (at_ == bytes_.size() && !NextRecord()) return false;
    *value = static_cast<unsigned char>(bytes_[at_++]);
    return true;
  }
  bool U16(std::uint16_t* value) {
    unsigned char low = 0, high = 0;
    if (!Byte(&low) || !Byte(&high)) return false;
    *value = static_cast<std::uint16_t>(low | high << 8);
    return true;
  }
  bool U32(std::uint32_t* value) {
    std::uint16_t low = 0, high = 0;
    if (!U16(&low) || !U16(&high)) return false;
    *value = low | std::uint32_t(high) << 16;
    return true;
  }
  bool Skip(std::uint64_t bytes) {
    while (bytes > 0) {
      if (at_ == bytes_.size() && !NextRecord()) return false;
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, bytes_.size() - at_));
      at_ += step;
      bytes -= step;
    }
    return true;
  }
  // `count` characters, 8-bit (Latin-1) or UTF-16 as the flags say; a
  // CONTINUE in between starts with the flags of the rest.
  bool Chars(std::uint16_t count, bool wide, ParagraphWriter& writer) {
    for (std::uint16_t i = 0; i < count; ++i) {
      if (at_ == bytes_.size()) {
        unsigned char flags = 0;
        if (!NextRecord() || !Byte(&flags)) return false;
        wide = (flags & kHighByte) != 0;
      }
      std::uint16_t unit = 0;
      unsigned char low = 0;
      if (wide ? !U16(&unit) : !Byte(&low)) return false;
      writer.Put(wide ? unit : low);
    }
    return true;
  }

 private:
  bool NextRecord() {
    std::uint16_t type = 0;
    if (!records_.Next(&type) || type != kContinue) return false;
    bytes_ = records_.Data();
    at_ = 0;
    return true;
  }

  Records& records_;
  std::string bytes_;
  std::size_t at_ = 0;
};

// One XLUnicodeRichExtendedString.
bool ReadString(TableCursor& table, ParagraphWriter& writer) {
  std::uint16_t chars = 0, runs = 0;
  std::uint32_t phonetic = 0;
  unsigned char flags = 0;
  if (!table.U16(&chars) || !table.Byte(&flags)) return false;
  if ((flags & kRich) != 0 && !table.U16(&runs)) return false;
  if ((flags & kPhonetic) != 0 && !table.U32(&phonetic)) return false;
  if (!table.Chars(chars, (flags & kHighByte) != 0, writer)) return false;
  writer.Separate('\n');
  return table.Skip(4ull * runs + phonetic);
}

bool ReadSharedStrings(Records& records, ParagraphWriter& writer, const zoltce_plugin::TextSink& sink) {
  TableCursor table(records);
  std::uint32_t total = 0, unique = 0;
  if (!table.U32(&total) || !table.U32(&unique)) return false;
  const std::uint32_t count = std::min(unique, kMaxSharedStrings);
  for (std::uint32_t i = 0; i < count && !sink.Full(); ++i) {
    if (!ReadString(table, writer)) return false;
  }
  return true;
}

// A label's string: BIFF8's 8-bit (Latin-1) or UTF-16 as its flags say,
// BIFF5's in the code page. Cut to what the record holds.
void ReadLabel(std::string_view data, bool biff8, CodePageText& codePage, ParagraphWriter& writer) {
  const std::size_t count = U16(data, kLabelTextAt);
  const std::size_t textAt = kLabelTextAt + (biff8 ? 3 : 2);
  if (textAt > data.size()) return;
  const std::string_view text = data.substr(textAt);
  if (!biff8) {
    codePage.Put(text.substr(0, count), writer);
  } else if ((static_cast<unsigned char>(data[textAt - 1]) & kHighByte) != 0) {
    for (std::size_t i = 0; i < count && 2 * i + 1 < text.size(); ++i) writer.Put(U16(text, 2 * i));
  } else {
    for (const char byte : text.substr(0, count)) writer.Put(static_cast<unsigned char>(byte));
  }
  writer.Separate('\n');
}

}  // namespace

Body ReadExcelText(GsfInfile* ole, zoltce_plugin::TextSink& sink) {
  Stream stream = OpenWorkbook(ole);
  Records records(stream);
  std::uint16_t type = 0;
  if (!records.Next(&type) || type != kBof) return Body::kDamaged;
  const bool biff8 = U16(records.Data(), 0) >= kBiff8;
  ParagraphWriter writer(sink);
  CodePageText codePage;
  // The globals come first and are some thousand records; a walk that
  // ends in them has not found what the workbook is.
  bool inGlobals = true;
  while (!sink.Full() && records.Next(&type)) {
    if (type == kFilePass) return Body::kEncrypted;
    if (type == kEof && inGlobals && !sink.Wanted()) return Body::kRead;
    if (type == kEof) inGlobals = false;
    if (type == kCodePage) codePage.Set(U16(records.Data(), 0));
    if (type == kSst && !ReadSharedStrings(records, writer, sink)) return Body::kDamaged;
    if (type == kLabel || (type == kRichLabel && !biff8)) ReadLabel(records.Data(), biff8, codePage, writer);
  }
  return inGlobals && !sink.Full() ? Body::kDamaged : Body::kRead;
}

}  // namespace zoltce_legacy
