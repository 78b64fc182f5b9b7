#ifndef ZOLTCE_PLUGINS_ABIWORD_BOUNDS_H_
#define ZOLTCE_PLUGINS_ABIWORD_BOUNDS_H_

// What the metadata of one document may cost, whatever it holds. The file
// as a whole is read under the support library's inflate budget.

#include <cstddef>

namespace zoltce_abiword {

// A metadata value longer than this is not a title or an author any more:
// it is kept to this many bytes.
constexpr std::size_t kMaxValueBytes = 64 * 1024;
// More entries than this are no document's properties: the rest are
// passed over.
constexpr std::size_t kMaxEntries = 4096;

}  // namespace zoltce_abiword

#endif  // ZOLTCE_PLUGINS_ABIWORD_BOUNDS_H_
