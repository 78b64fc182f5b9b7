#ifndef ZOLTCE_ZOLTCE_H_
#define ZOLTCE_ZOLTCE_H_

// The whole public interface of libzoltcontentextract.

#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/field.h"
#include "zoltce/helpers.h"
#include "zoltce/json.h"
#include "zoltce/parser.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

#endif  // ZOLTCE_ZOLTCE_H_
