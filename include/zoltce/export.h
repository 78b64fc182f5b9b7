#ifndef ZOLTCE_EXPORT_H_
#define ZOLTCE_EXPORT_H_

// The library is built with hidden visibility; only what carries this mark
// is part of its ABI.
#define ZOLTCE_EXPORT __attribute__((visibility("default")))

#endif  // ZOLTCE_EXPORT_H_
