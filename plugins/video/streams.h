#ifndef ZOLTCE_PLUGINS_VIDEO_STREAMS_H_
#define ZOLTCE_PLUGINS_VIDEO_STREAMS_H_

// The fields a file's streams give: duration, total bit rate, codecs, and
// the picture size, sample rate, channels and bit rates of the streams a
// player starts with.

#include <json/value.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zoltce_video {

// Stores what `format` knows of its streams; a value it does not know is
// left out.
void AddStreamFields(Json::Value& out, const AVFormatContext& format);

}  // namespace zoltce_video

#endif  // ZOLTCE_PLUGINS_VIDEO_STREAMS_H_
