#ifndef ZOLTPLATFORM_INTERNAL_H_
#define ZOLTPLATFORM_INTERNAL_H_

#include "zoltplatform.h"

namespace zoltplatform {

// Records the code that OMRICErrGet reports next in this thread.
void SetLastError(int code);

// The status of `path`, a final link not followed (taken once in a memo's
// scope): 0, or the errno value. Leaves OMRICErrGet alone.
int LinkStatus(const char* path, OMRIC_FILE_STAT* rec);

}  // namespace zoltplatform

#endif  // ZOLTPLATFORM_INTERNAL_H_
