#ifndef ZOLTCE_SRC_COMMON_LOG_H_
#define ZOLTCE_SRC_COMMON_LOG_H_

// Every message of the library goes to syslog at LOG_ERR, prefixed with the
// logging unit's name and line. A unit defines `kLogUnit` before using it.

#include <syslog.h>

#define ZOLT_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, kLogUnit, __LINE__, ##__VA_ARGS__)

#endif  // ZOLTCE_SRC_COMMON_LOG_H_
