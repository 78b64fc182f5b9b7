// Word 97-2003: the main document's text, piece by piece through the piece
// table of the Clx, which the FIB places in the table stream. A piece is
// either 8-bit (Windows-1252, "compressed") or UTF-16LE. Field codes are
// left out, their results kept; cell and row marks become tabs and lines.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "legacy/bounds.h"
#include "legacy/formats.h"
#include "legacy/stream.h"

namespace zoltce_legacy {

namespace {

constexpr std::uint16_t kWordIdent = 0xA5EC;
constexpr std::uint16_t kFirstWord97Fib = 0x00C1;
constexpr std::uint16_t kEncryptedFlag = 0x0100;
constexpr std::uint16_t kTableOneFlag = 0x0200;
constexpr std::size_t kFlagsAt = 0x0A;
constexpr std::size_t kFibBaseBytes = 32;
constexpr std::size_t kCcpTextIndex = 3;  // in the FIB's 32-bit values
constexpr std::size_t kClxPair = 33;      // in the FIB's fc/lcb pairs
constexpr std::uint32_t kCompressedFlag = 0x40000000;
constexpr std::uint32_t kFcMask = 0x3FFFFFFF;

constexpr unsigned char kPrc = 0x01;
constexpr unsigned char kPcdt = 0x02;
constexpr std::uint16_t kFieldBegin = 0x13;
constexpr std::uint16_t kFieldSeparator = 0x14;
constexpr std::uint16_t kFieldEnd = 0x15;
constexpr std::uint16_t kCellMark = 0x07;

struct Fib {
  bool encrypted = false;
  const char* table = "0Table";
  std::uint32_t textChars = 0;
  std::uint32_t clxAt = 0;
  std::uint32_t clxBytes = 0;
};

// The FIB's variable parts in order: 16-bit values, 32-bit values, fc/lcb
// pairs, each after its count.
bool ParseFib(std::string_view fib, Fib* out) {
  if (U16(fib, 0) != kWordIdent || U16(fib, 2) < kFirstWord97Fib) return false;
  const std::uint16_t flags = U16(fib, kFlagsAt);
  out->encrypted = (flags & kEncryptedFlag) != 0;
  if ((flags & kTableOneFlag) != 0) out->table = "1Table";
  const std::size_t longsAt = kFibBaseBytes + 2 + 2 * std::size_t(U16(fib, kFibBaseBytes)) + 2;
  const std::size_t longs = U16(fib, longsAt - 2);
  const std::size_t pairsAt = longsAt + 4 * longs + 2;
  const std::size_t pairs = U16(fib, pairsAt - 2);
  if (longs <= kCcpTextIndex || pairs <= kClxPair || pairsAt + 8 * pairs > fib.size()) return false;
  out->textChars = U32(fib, longsAt + 4 * kCcpTextIndex);
  out->clxAt = U32(fib, pairsAt + 8 * kClxPair);
  out->clxBytes = U32(fib, pairsAt + 8 * kClxPair + 4);
  return true;
}

// The piece table of the Clx, past the property runs before it.
bool FindPieceTable(std::string_view clx, std::string_view* table) {
  std::size_t at = 0;
  while (at < clx.size() && static_cast<unsigned char>(clx[at]) == kPrc) at += 3 + U16(clx, at + 1);
  if (at + 5 > clx.size() || static_cast<unsigned char>(clx[at]) != kPcdt) return false;
  const std::uint32_t bytes = U32(clx, at + 1);
  if (bytes > clx.size() - at - 5) return false;
  *table = clx.substr(at + 5, bytes);
  return true;
}

// Characters of the pieces to a writer, the field codes left out.
class PieceText {
 public:
  explicit PieceText(zoltce_plugin::TextSink& sink) : writer_(sink) {}

  void Put(std::uint16_t unit) {
    if (unit == kFieldBegin) {
      depth_ = std::min(depth_ + 1, kMaxFieldDepth);
      inCode_[depth_] = true;
    } else if (unit == kFieldSeparator) {
      inCode_[depth_] = false;
    } else if (unit == kFieldEnd) {
      inCode_[depth_] = false;
      depth_ = std::max(depth_ - 1, 0);
    } else if (!inCode_[depth_]) {
      if (unit == kCellMark) unit = '\t';
      writer_.Put(unit);
    }
  }

 private:
  ParagraphWriter writer_;
  int depth_ = 0;
  bool inCode_[kMaxFieldDepth + 1] = {};
};

bool ReadPiece(Stream& document, std::uint32_t fc, std::uint32_t chars, PieceText& text,
               const zoltce_plugin::TextSink& sink) {
  const bool compressed = (fc & kCompressedFlag) != 0;
  const std::uint64_t at = compressed ? (fc & kFcMask) / 2 : fc;
  const std::uint64_t bytes = compressed ? chars : 2ull * chars;
  return document.ForEachChunk(at, bytes, [&](std::string_view chunk) {
    if (compressed) {
      for (const char byte : chunk) text.Put(Cp1252Unit(static_cast<unsigned char>(byte)));
    } else {
      for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) text.Put(U16(chunk, i));
    }
    return !sink.Full();
  });
}

// The pieces in order, up to the end of the main document's text.
bool ReadPieces(Stream& document, std::string_view table, std::uint32_t textChars,
                zoltce_plugin::TextSink& sink) {
  if (table.size() < 4 || (table.size() - 4) % 12 != 0) return false;
  const std::size_t pieces = (table.size() - 4) / 12;
  if (pieces > kMaxPieces) return false;
  PieceText text(sink);
  for (std::size_t i = 0; i < pieces && !sink.Full(); ++i) {
    const std::uint32_t start = U32(table, 4 * i);
    const std::uint32_t end = std::min(U32(table, 4 * (i + 1)), textChars);
    if (start >= textChars) break;
    if (end <= start) continue;
    const std::uint32_t fc = U32(table, 4 * (pieces + 1) + 8 * i + 2);
    if (!ReadPiece(document, fc, end - start, text, sink)) return false;
  }
  return true;
}

}  // namespace

Body ReadWordText(GsfInfile* ole, zoltce_plugin::TextSink& sink) {
  Stream document(ole, "WordDocument");
  std::string fibBytes;
  Fib fib;
  if (!document.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(document.Size(), kFibBytes)), &fibBytes) ||
      !ParseFib(fibBytes, &fib)) {
    return Body::kDamaged;
  }
  if (fib.encrypted) return Body::kEncrypted;
  if (!sink.Wanted()) return Body::kRead;
  Stream table(ole, fib.table);
  if (fib.clxBytes > kMaxClxBytes) return Body::kDamaged;
  std::string clx;
  const bool read = table.ForEachChunk(fib.clxAt, fib.clxBytes, [&clx](std::string_view chunk) {
    clx.append(chunk.data(), chunk.size());
    return true;
  });
  std::string_view pieces;
  if (!read || !FindPieceTable(clx, &pieces)) return Body::kDamaged;
  return ReadPieces(document, pieces, fib.textChars, sink) ? Body::kRead : Body::kDamaged;
}

}  // namespace zoltce_legacy
