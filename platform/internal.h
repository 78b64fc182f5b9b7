#ifndef ZOLTPLATFORM_INTERNAL_H_
#define ZOLTPLATFORM_INTERNAL_H_

namespace zoltplatform {

// Records the code that OMRICErrGet reports next in this thread.
void SetLastError(int code);

}  // namespace zoltplatform

#endif  // ZOLTPLATFORM_INTERNAL_H_
