// PowerPoint 97-2003: the text atoms of the PowerPoint Document stream, in
// the order of the records (the slides' text lists, then the text boxes of
// their drawings and the notes). Containers are entered in place, so the
// walk is flat whatever their nesting; the masters' placeholder text
// ("Click to edit ...") is skipped with their container. Whether the
// document is encrypted is told by the Current User stream.

#include <algorithm>
#include <cstdint>
#include <string>

#include "legacy/bounds.h"
#include "legacy/formats.h"
#include "legacy/stream.h"

namespace zoltce_legacy {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint16_t kContainerVersion = 0x000F;
constexpr std::uint16_t kMainMaster = 0x03F8;
constexpr std::uint16_t kTextChars = 0x0FA0;  // UTF-16LE
constexpr std::uint16_t kTextBytes = 0x0FA8;  // the low bytes of UTF-16: Latin-1

// The Current User atom's token for an encrypted document.
constexpr std::size_t kTokenAt = 12;
constexpr std::uint32_t kEncryptedToken = 0xF3D1C4DF;

bool IsEncrypted(GsfInfile* ole) {
  Stream user(ole, "Current User");
  std::string header;
  return user.Read(0, kTokenAt + 4, &header) && U32(header, kTokenAt) == kEncryptedToken;
}

bool ReadAtom(Stream& stream, std::uint64_t at, std::uint32_t size, bool wide, ParagraphWriter& writer,
              const zoltce_plugin::TextSink& sink) {
  const bool read = stream.ForEachChunk(at, size & ~std::uint32_t(wide ? 1 : 0), [&](std::string_view chunk) {
    if (wide) {
      for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) writer.Put(U16(chunk, i));
    } else {
      for (const char byte : chunk) writer.Put(static_cast<unsigned char>(byte));
    }
    return !sink.Full();
  });
  writer.Separate('\n');
  return read;
}

}  // namespace

Body ReadPowerPointText(GsfInfile* ole, zoltce_plugin::TextSink& sink) {
  if (IsEncrypted(ole)) return Body::kEncrypted;
  Stream stream(ole, "PowerPoint Document");
  if (!stream.Valid()) return Body::kDamaged;
  ParagraphWriter writer(sink);
  std::uint64_t at = 0;
  for (std::uint32_t walked = 0; at < stream.Size() && walked < kMaxRecords && !sink.Full(); ++walked) {
    std::string header;
    if (!stream.Read(at, kHeaderBytes, &header)) return Body::kDamaged;
    const std::uint16_t version = U16(header, 0) & 0x000F;
    const std::uint16_t type = U16(header, 2);
    const std::uint32_t size = U32(header, 4);
    if (size > stream.Size() - at - kHeaderBytes) return Body::kDamaged;
    const bool text = type == kTextChars || type == kTextBytes;
    if (text && !ReadAtom(stream, at + kHeaderBytes, size, type == kTextChars, writer, sink)) return Body::kDamaged;
    const bool enter = version == kContainerVersion && type != kMainMaster;
    at += kHeaderBytes + (enter ? 0 : size);
  }
  return Body::kRead;
}

}  // namespace zoltce_legacy
