#ifndef ZOLTCE_PLUGINS_VIDEO_TAGS_H_
#define ZOLTCE_PLUGINS_VIDEO_TAGS_H_

// The tags of a demuxed file, wherever its container keeps them. MP4,
// Matroska, AVI, ASF and FLV keep the file's tags in the container's
// dictionary, and their streams' dictionaries describe the streams (a
// Matroska track's name is its "title", an MP4 track's compressor its
// "encoder"); Ogg has no container dictionary, and each stream's Vorbis
// comments speak for the file.

#include <cstddef>

#include "support/fields.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace zoltce_video {

// A tag value longer than this is no title or comment but data kept as a
// tag (a picture, a payload); it is left out.
constexpr std::size_t kMaxTagBytes = 16 * 1024;

// The key under which the lookup gives the vendor of a Xiph stream's
// comment header (Theora's, Vorbis'), its encoder: the demuxers keep that
// header in the stream's codec data, not among its tags.
constexpr char kXiphVendorKey[] = "Xiph vendor";

// The lookup of ApplyFields over the file's tags (case does not matter):
// the container's dictionary; when that holds nothing at all, each
// stream's, in stream order; and kXiphVendorKey. Values over kMaxTagBytes are skipped. `format` must outlive the lookup.
zoltce_plugin::FieldLookup TagLookup(const AVFormatContext& format);

}  // namespace zoltce_video

#endif  // ZOLTCE_PLUGINS_VIDEO_TAGS_H_
