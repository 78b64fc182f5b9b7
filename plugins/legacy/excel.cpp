// Excel 97-2003 (BIFF8): the strings of the shared-string table, which hold
// the text of every text cell, in the order Excel stored them. The table is
// the SST record of the workbook globals and the CONTINUE records after it;
// a string cut by a CONTINUE goes on there after a new flags byte, which
// may change its width. Rich-text runs and phonetic data are skipped.

#include <algorithm>
#include <cstdint>
#include <string>

#include "legacy/bounds.h"
#include "legacy/formats.h"
#include "legacy/stream.h"

namespace zoltce_legacy {

namespace {

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::size_t kHeaderBytes = 4;

constexpr unsigned char kHighByte = 0x01;
constexpr unsigned char kPhonetic = 0x04;
constexpr unsigned char kRich = 0x08;

// The records of the stream one after the other: of the table's records the
// data too (a BIFF record holds at most 64 KiB), of the others the header.
class Records {
 public:
  explicit Records(Stream& stream) : stream_(stream) {}

  bool Next(std::uint16_t* type) {
    std::string header;
    if (walked_++ >= kMaxRecords || !stream_.Read(at_, kHeaderBytes, &header)) return false;
    *type = U16(header, 0);
    const std::uint16_t size = U16(header, 2);
    const bool wanted = *type == kSst || *type == kContinue;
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

bool ReadSharedStrings(Records& records, zoltce_plugin::TextSink& sink) {
  TableCursor table(records);
  std::uint32_t total = 0, unique = 0;
  if (!table.U32(&total) || !table.U32(&unique)) return false;
  ParagraphWriter writer(sink);
  const std::uint32_t count = std::min(unique, kMaxSharedStrings);
  for (std::uint32_t i = 0; i < count && !sink.Full(); ++i) {
    if (!ReadString(table, writer)) return false;
  }
  return true;
}

}  // namespace

Body ReadExcelText(GsfInfile* ole, zoltce_plugin::TextSink& sink) {
  Stream stream(ole, "Workbook");
  Records records(stream);
  std::uint16_t type = 0;
  if (!records.Next(&type) || type != kBof) return Body::kDamaged;
  while (records.Next(&type)) {
    if (type == kFilePass) return Body::kEncrypted;
    if (type == kEof) return Body::kRead;
    if (type != kSst) continue;
    if (!sink.Wanted()) return Body::kRead;
    return ReadSharedStrings(records, sink) ? Body::kRead : Body::kDamaged;
  }
  return Body::kDamaged;
}

}  // namespace zoltce_legacy
