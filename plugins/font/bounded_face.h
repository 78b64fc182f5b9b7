#ifndef ZOLTCE_PLUGINS_FONT_BOUNDED_FACE_H_
#define ZOLTCE_PLUGINS_FONT_BOUNDED_FACE_H_

// The first face of a font file, opened by FreeType within bounds: FreeType
// reads the file through a stream of ours, only the parts it asks for (a
// font's headers and its name table, not its glyphs), and every byte it
// allocates counts against a budget, so a table that claims gigabytes, or
// a WOFF table that inflates to them, fails at its allocation.

#include <cstddef>
#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

namespace zoltce_font {

struct MemoryBlock;  // bounded_face.cpp

// Every block FreeType holds for one file, and their bytes. They are listed
// because FreeType does not free all of them on every error path (a WOFF2
// font with its head table cut short leaves one behind when the font is
// read through a stream rather than from memory): what is left is freed
// with the face.
struct HeldMemory {
  MemoryBlock* blocks = nullptr;
  std::size_t bytes = 0;
};

// Larger than any font known (collections of CJK faces reach about 100 MiB)
// and the bound on what a table may claim to hold; larger files are refused.
constexpr std::uint64_t kMaxFontBytes = std::uint64_t(512) << 20;
// What FreeType may hold at once for one file: the tables it keeps while a
// face is open, and a WOFF font inflated whole (WOFF2 is capped by FreeType
// itself at 30 MiB).
constexpr std::size_t kMemoryBudget = std::size_t(128) << 20;

class BoundedFace {
 public:
  explicit BoundedFace(const std::string& path);
  ~BoundedFace();
  BoundedFace(const BoundedFace&) = delete;
  BoundedFace& operator=(const BoundedFace&) = delete;

  // Null when the file could not be opened as a font; Problem() says why.
  FT_Face face() const { return face_; }
  const std::string& Problem() const { return problem_; }

 private:
  bool OpenFile(const std::string& path);
  bool OpenLibrary();
  bool OpenFace();

  int fd_ = -1;
  HeldMemory held_;
  FT_MemoryRec_ memory_{};
  FT_StreamRec stream_{};
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::string problem_;
};

}  // namespace zoltce_font

#endif  // ZOLTCE_PLUGINS_FONT_BOUNDED_FACE_H_
