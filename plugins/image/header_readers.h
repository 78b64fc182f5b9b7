#ifndef ZOLTCE_PLUGINS_IMAGE_HEADER_READERS_H_
#define ZOLTCE_PLUGINS_IMAGE_HEADER_READERS_H_

// One reader per format family, each given the file once its first bytes
// matched the format's signature. A reader stores what it could read and
// stops at the first thing that does not make sense.

#include "image/header_file.h"

namespace zoltce_image {

// header_raster.cpp: single-image formats.
void ReadJpegHeader(HeaderFile& file, FieldMap& fields);
void ReadPngHeader(HeaderFile& file, FieldMap& fields);
void ReadGifHeader(HeaderFile& file, FieldMap& fields);
void ReadBmpHeader(HeaderFile& file, FieldMap& fields);
void ReadIconHeader(HeaderFile& file, FieldMap& fields);
void ReadWebpHeader(HeaderFile& file, FieldMap& fields);
// header_layered.cpp: Photoshop's and GIMP's own formats, with layer names.
void ReadPsdHeader(HeaderFile& file, FieldMap& fields);
void ReadXcfHeader(HeaderFile& file, FieldMap& fields);
// header_bmff.cpp: HEIF and AVIF, the primary item's properties.
void ReadHeifHeader(HeaderFile& file, FieldMap& fields);

// For the icon reader: a PNG or a BMP information header held in memory.
void ReadPngImageHeader(std::string_view ihdr, FieldMap& fields);
void ReadBmpInfoHeader(std::string_view info, bool inIcon, FieldMap& fields);

}  // namespace zoltce_image

#endif  // ZOLTCE_PLUGINS_IMAGE_HEADER_READERS_H_
