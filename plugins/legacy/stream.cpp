/*
 * Reads a named stream of a compound file in bounded chunks and turns 8-bit or UTF-16 text into
 * UTF-8 for a sink. Reads go through one cached window, which a miss refills from the requested
 * offset. Bytes of a code page become UTF-16 units for the paragraph writer, whose decoder joins
 * surrogate pairs and collects UTF-8 in a run. The run goes to the sink when it grows long, before
 * a separator and when the writer is destroyed. The decoder may hold a high surrogate between
 * units, so it is finished before a separator or the end.
 */
#include "legacy/stream.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace zoltce_legacy {

namespace {

// Windows-1252 at 0x80-0x9F; the rest of the code page is Latin-1.
const std::uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// The lead byte's high bits give the length and each later byte carries six bits: 0x20AC becomes
// E2 82 AC.
void AppendCodePoint(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

const std::uint16_t kReplacement = 0xFFFD;
// The value g_iconv_open returns on failure, so a code page that cannot be opened looks the same
// as none set.
const GIConv kNoConverter = reinterpret_cast<GIConv>(-1);
constexpr std::size_t kConvertBytes = 1024;

// Code pages iconv knows by a name of its own.
struct CodePageName {
  std::uint16_t codePage;
  const char* name;
};
const CodePageName kCodePageNames[] = {
    {367, "ASCII"}, {1200, "UTF-16LE"}, {10000, "MACINTOSH"}, {32768, "MACINTOSH"}, {32769, "CP1252"},
};

struct CodePageAlias {
  std::uint16_t mac;
  std::uint16_t windows;
};
const CodePageAlias kCodePageAliases[] = {
    {10001, 932},  // Japanese: Shift-JIS
    {10002, 950},  // Traditional Chinese: Big5
    {10003, 949},  // Korean: EUC-KR, of which 949 is a superset
    {10008, 936},  // Simplified Chinese: GB 2312, of which GBK is a superset
};

bool IsHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

// A missing child leaves the size at 0; a negative size is clamped before the cast, which would
// otherwise make it huge.
Stream::Stream(GsfInfile* ole, const char* name) : input_(gsf_infile_child_by_name(ole, name)) {
  if (input_) size_ = static_cast<std::uint64_t>(std::max<gsf_off_t>(gsf_input_size(input_.get()), 0));
}

bool Stream::Read(std::uint64_t offset, std::size_t length, std::string* out) {
  out->clear();
  if (!input_ || length > kChunkBytes || offset > size_ || length > size_ - offset) return false;
  if (length == 0) return true;
  // The first test keeps the subtraction from wrapping below zero. The window starts out empty, so
  // the first read of any length has to load.
  const bool inWindow = offset >= windowAt_ && offset - windowAt_ + length <= window_.size();
  if (!inWindow && !Load(offset)) return false;
  out->assign(window_, static_cast<std::size_t>(offset - windowAt_), length);
  return true;
}

// The chunk from `offset`: what a read of at most kChunkBytes there needs.
bool Stream::Load(std::uint64_t offset) {
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size_ - offset));
  window_.resize(size);
  windowAt_ = offset;
  if (gsf_input_seek(input_.get(), static_cast<gsf_off_t>(offset), G_SEEK_SET) ||
      gsf_input_read(input_.get(), size, reinterpret_cast<guint8*>(&window_[0])) == nullptr) {
    // A failed read may leave the buffer partly filled; emptying it keeps a later Read from
    // serving those bytes.
    window_.clear();
    return false;
  }
  return true;
}

bool Stream::ForEachChunk(std::uint64_t offset, std::uint64_t length,
                          const std::function<bool(std::string_view)>& take) {
  if (offset > size_ || length > size_ - offset) return false;
  std::string chunk;
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, length - done));
    if (!Read(offset + done, size, &chunk)) return false;
    // Stopping early at the taker's wish counts as success, unlike a failed read.
    if (!take(chunk)) return true;
    done += size;
  }
  return true;
}

// Bytes 34 12 give 0x1234. A caller that must tell a real 0 from a read past the end has to check
// the size itself.
std::uint16_t U16(std::string_view bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < 2) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t U32(std::string_view bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return 0;
  return U16(bytes, at) | static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16;
}

std::uint16_t Cp1252Unit(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

std::uint16_t WindowsCodePage(std::uint16_t codePage) {
  for (const CodePageAlias& alias : kCodePageAliases) {
    if (alias.mac == codePage) return alias.windows;
  }
  return codePage;
}

CodePageText::~CodePageText() { Close(); }

void CodePageText::Close() {
  if (converter_ != kNoConverter) g_iconv_close(converter_);
  converter_ = kNoConverter;
}

// The name table goes first, then the alias: 10000 opens "MACINTOSH", 10001 opens "CP932" and 1251
// opens "CP1251".
void CodePageText::Set(std::uint16_t codePage) {
  Close();
  const auto* named = std::find_if(std::begin(kCodePageNames), std::end(kCodePageNames),
                                   [codePage](const CodePageName& row) { return row.codePage == codePage; });
  const std::string name =
      named != std::end(kCodePageNames) ? named->name : "CP" + std::to_string(WindowsCodePage(codePage));
  converter_ = g_iconv_open("UTF-16LE", name.c_str());
}

void CodePageText::Put(std::string_view bytes, ParagraphWriter& writer) {
  if (converter_ == kNoConverter) {
    for (const char byte : bytes) writer.Put(Cp1252Unit(static_cast<unsigned char>(byte)));
    return;
  }
  // Returns the converter to its initial state, so shift state left by an earlier call cannot
  // affect these bytes.
  g_iconv(converter_, nullptr, nullptr, nullptr, nullptr);
  char units[kConvertBytes];
  auto* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* outAt = units;
    std::size_t outLeft = sizeof units;
    // E2BIG only means that the 1024-byte buffer is full; the loop goes on with the input that is
    // left.
    const bool failed =
        g_iconv(converter_, &in, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) && errno != E2BIG;
    // Units converted before a failure are written first, so the replacement lands where the bad
    // byte stood.
    for (const char* unit = units; unit + 1 < outAt; unit += 2) writer.Put(U16(std::string_view(unit, 2), 0));
    if (failed) {  // a byte that is no character here, or one cut short at the end
      writer.Put(kReplacement);
      ++in;
      --inLeft;
      g_iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

// D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Any other unit after a high surrogate
// first turns that surrogate into U+FFFD.
void Utf16Decoder::Put(std::uint16_t unit, std::string& out) {
  if (high_ != 0 && IsLowSurrogate(unit)) {
    AppendCodePoint(0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u), out);
    high_ = 0;
    return;
  }
  Finish(out);
  if (IsHighSurrogate(unit)) {
    high_ = unit;
  } else {
    AppendCodePoint(IsLowSurrogate(unit) ? 0xFFFD : unit, out);
  }
}

void Utf16Decoder::Finish(std::string& out) {
  if (high_ != 0) AppendCodePoint(0xFFFD, out);
  high_ = 0;
}

void ParagraphWriter::Put(std::uint16_t unit) {
  if (unit == '\r' || unit == '\n' || unit == '\v' || unit == '\f') {
    Separate('\n');
  } else if (unit == '\t') {
    Separate('\t');
  } else if (unit >= 0x20) {
    decoder_.Put(unit, run_);
    // Bounds the memory of a long paragraph. The decoder is not finished here, so a pair split at
    // this point still joins.
    if (run_.size() >= kChunkBytes) AppendRun();
  }
}

void ParagraphWriter::Separate(char separator) {
  // The text before the separator must reach the sink ahead of it.
  Flush();
  sink_.Separate(separator);
}

void ParagraphWriter::Flush() {
  decoder_.Finish(run_);
  AppendRun();
}

void ParagraphWriter::AppendRun() {
  sink_.Append(run_);
  run_.clear();
}

}  // namespace zoltce_legacy
