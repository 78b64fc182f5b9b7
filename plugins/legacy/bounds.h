#ifndef ZOLTCE_PLUGINS_LEGACY_BOUNDS_H_
#define ZOLTCE_PLUGINS_LEGACY_BOUNDS_H_

// What one legacy office document may cost, whatever its headers claim.
// The OLE2 container's own structures (sector chains, the directory) are
// read and checked by libgsf; these bound what the plug-in reads itself.

#include <cstddef>
#include <cstdint>

namespace zoltce_legacy {

// Bytes read from a stream in one call: the larger reads go chunk by chunk.
constexpr std::size_t kChunkBytes = 64 * 1024;

// A property set is a few kilobytes; one larger than this is not read, so
// that libgsf never holds a hostile one of gigabytes. Its first section
// holds some twenty properties, a vector (the document's parts) one item
// per sheet or slide title.
constexpr std::int64_t kMaxSummaryBytes = 1 << 20;
constexpr std::uint32_t kMaxProperties = 1024;
constexpr std::uint32_t kMaxVectorItems = 1 << 16;

// Word: the FIB of every version fits this and is all read of its stream
// before the text; a Clx of a few kilobytes is usual, and a piece table of
// this many pieces is far beyond what editing leaves.
constexpr std::size_t kFibBytes = 4096;
constexpr std::uint32_t kMaxClxBytes = 4 << 20;
constexpr std::uint32_t kMaxPieces = 1 << 18;
// Nested fields deeper than this are read as their innermost one.
constexpr int kMaxFieldDepth = 32;

// Excel and PowerPoint: records walked. The workbook globals before the
// shared strings are some thousand records, a presentation of hundreds of
// slides some ten thousand.
constexpr std::uint32_t kMaxRecords = 1 << 18;
// PowerPoint: the offsets of its objects read from the persist directories
// (one per slide, note, master and a few more each, in every edit's
// directory), and containers nested deeper than this are not entered (a
// slide's text box lies some six deep, each group one deeper).
constexpr std::uint32_t kMaxPersistObjects = 1 << 18;
constexpr std::size_t kMaxRecordDepth = 64;
// Shared strings read: more than a workbook of the format holds in practice.
constexpr std::uint32_t kMaxSharedStrings = 1 << 20;

}  // namespace zoltce_legacy

#endif  // ZOLTCE_PLUGINS_LEGACY_BOUNDS_H_
