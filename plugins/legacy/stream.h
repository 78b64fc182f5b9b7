#ifndef ZOLTCE_PLUGINS_LEGACY_STREAM_H_
#define ZOLTCE_PLUGINS_LEGACY_STREAM_H_

// The streams of an OLE2 compound file, read by offset and in bounded
// chunks, and the character sets their text comes in: what the Word, Excel
// and PowerPoint readers share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gsf/gsf.h>

#include "legacy/bounds.h"
#include "support/text_sink.h"

namespace zoltce_legacy {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Infile = std::unique_ptr<GsfInfile, GObjectUnref>;
using Input = std::unique_ptr<GsfInput, GObjectUnref>;

class Stream {
 public:
  // The stream `name` of the root storage; Valid() is false without one.
  Stream(GsfInfile* ole, const char* name);

  bool Valid() const { return input_ != nullptr; }
  std::uint64_t Size() const { return size_; }
  // `length` bytes from `offset`; false (and `out` empty) when the stream
  // holds fewer or the container cannot give them. At most kChunkBytes.
  // The small reads of a record walk are served from the chunk read last.
  bool Read(std::uint64_t offset, std::size_t length, std::string* out);
  // `length` bytes from `offset` to `take` a chunk at a time, until it
  // returns false; false when the stream holds fewer or a read fails.
  bool ForEachChunk(std::uint64_t offset, std::uint64_t length,
                    const std::function<bool(std::string_view)>& take);

 private:
  bool Load(std::uint64_t offset);

  Input input_;
  std::uint64_t size_ = 0;
  std::string window_;
  std::uint64_t windowAt_ = 0;
};

// Little-endian integers of `bytes` at `at`; 0 past its end.
std::uint16_t U16(std::string_view bytes, std::size_t at);
std::uint32_t U32(std::string_view bytes, std::size_t at);

// Windows-1252, the 8-bit text of Word's compressed pieces, as UTF-16.
std::uint16_t Cp1252Unit(unsigned char byte);

// The Windows code page of the same encoding as a Mac code page of the CJK
// scripts, which iconv knows only by the Windows name; others as they are.
std::uint16_t WindowsCodePage(std::uint16_t codePage);

class ParagraphWriter;

// 8-bit text of a code page (Excel 5's cells) as UTF-16, through iconv;
// Windows-1252 until one is set and where iconv does not know it.
class CodePageText {
 public:
  CodePageText() = default;
  CodePageText(const CodePageText&) = delete;
  CodePageText& operator=(const CodePageText&) = delete;
  ~CodePageText();

  void Set(std::uint16_t codePage);
  // `bytes` to `writer`, a byte that does not convert as U+FFFD.
  void Put(std::string_view bytes, ParagraphWriter& writer);

 private:
  void Close();

  GIConv converter_ = reinterpret_cast<GIConv>(-1);
};

// UTF-16 code units to UTF-8 in `out`: surrogate pairs joined across
// calls, a lone surrogate replaced by U+FFFD.
class Utf16Decoder {
 public:
  void Put(std::uint16_t unit, std::string& out);
  void Finish(std::string& out);

 private:
  std::uint16_t high_ = 0;
};

// Text of paragraphs to a sink: line ends, vertical tabs and page breaks
// end a line, a tab ends a cell, the other control characters are dropped.
class ParagraphWriter {
 public:
  explicit ParagraphWriter(zoltce_plugin::TextSink& sink) : sink_(sink) {}
  ~ParagraphWriter() { Flush(); }
  void Put(std::uint16_t unit);
  void Separate(char separator);
  void Flush();

 private:
  void AppendRun();

  zoltce_plugin::TextSink& sink_;
  Utf16Decoder decoder_;
  std::string run_;
};

}  // namespace zoltce_legacy

#endif  // ZOLTCE_PLUGINS_LEGACY_STREAM_H_
