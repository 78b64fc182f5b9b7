/*
 * Keeps the latest error code in one process-wide variable; reading it does not clear it.
 */
#include "zoltce/error.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {
ZOLT_CE_ERROR_CODE g_lastError = ZOLT_CE_ERROR_NONE;
}  // namespace

void SetError(ZOLT_CE_ERROR_CODE code) { g_lastError = code; }

ZOLT_CE_ERROR_CODE GetError() { return g_lastError; }

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
