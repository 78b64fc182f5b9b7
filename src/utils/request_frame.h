#ifndef ZOLTCE_UTILS_REQUEST_FRAME_H_
#define ZOLTCE_UTILS_REQUEST_FRAME_H_

// Not part of the installed interface: how the client frames its request.
// Exported so that tests can frame a body of any size from a small buffer;
// a request body above INT_MAX bytes is too big to build in a test.

#include <cstddef>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// Writes the 4-byte length, then the `size` bytes at `body`, to `fd`. A body
// longer than BufferWrite can count (INT_MAX) fails before anything is
// written; it would otherwise pass as "nothing to send".
ZOLTCE_EXPORT bool SendRequestFrame(int fd, const char* body, std::size_t size);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_UTILS_REQUEST_FRAME_H_
