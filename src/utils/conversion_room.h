#ifndef ZOLTCE_UTILS_CONVERSION_ROOM_H_
#define ZOLTCE_UTILS_CONVERSION_ROOM_H_

// Not part of the installed interface: the output room that a conversion to
// UTF-8 starts with. In a header of its own so that tests can reach sizes no
// test could convert.

#include <cstddef>

namespace ZOLT {
namespace CONTENT_EXTRACT {

// Twice the input and a NUL, counted in 64 bits: 2 GiB of input or more does
// not wrap around to a room of a byte or two.
inline std::size_t ConversionRoom(unsigned int len) { return std::size_t{2} * len + 1; }

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_UTILS_CONVERSION_ROOM_H_
