#ifndef ZOLTCE_ERROR_H_
#define ZOLTCE_ERROR_H_

// The process-wide code of the last failure that recorded one. Successful
// calls leave it alone; it is neither per thread nor locked.

#include <cstdint>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

enum ZOLT_CE_ERROR_CODE : std::int32_t {
  ZOLT_CE_ERROR_NONE = 0,         // no failure recorded
  ZOLT_CE_ERROR_NO_MEMORY = 1,    // memory allocation failed
  ZOLT_CE_ERROR_FILE = 2,         // a file or directory cannot be examined, opened or created
  ZOLT_CE_ERROR_DAEMON = 3,       // the exchange with the extraction daemon failed
};

ZOLTCE_EXPORT void SetError(ZOLT_CE_ERROR_CODE code);
ZOLTCE_EXPORT ZOLT_CE_ERROR_CODE GetError();

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_ERROR_H_
