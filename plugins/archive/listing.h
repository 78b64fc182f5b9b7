#ifndef ZOLTCE_PLUGINS_ARCHIVE_LISTING_H_
#define ZOLTCE_PLUGINS_ARCHIVE_LISTING_H_

// The walk over an archive's member headers: names, sizes and encryption
// flags; no member's data is ever read for itself.

#include <cstdint>
#include <string>

#include "archive/input.h"
#include "support/text_sink.h"

namespace zoltce_archive {

struct Listing {
  std::uint64_t entries = 0;
  // The sum of the regular members' sizes; known only when every one of
  // them declared a size and the sum fits the catalogue's 64-bit integer.
  std::int64_t totalSize = 0;
  bool sizesKnown = true;
  bool encrypted = false;  // a member, or the member list itself
  Stop stop = Stop::kEnd;
};

// Lists the archive at `path`, each member's name on a line of `sink`.
// A compressed stream that holds no archive is a single compressed file:
// one member, named by the name its header keeps (a gzip FNAME), else by
// the file's own name without its last suffix.
Listing ListArchive(const std::string& path, zoltce_plugin::TextSink& sink);

}  // namespace zoltce_archive

#endif  // ZOLTCE_PLUGINS_ARCHIVE_LISTING_H_
