// Asks for 10 GiB at once, as a decoder trusting a size field does. The
// memory is not touched: a working address-space limit refuses it, and a
// broken one costs nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zoltce/common.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string&, const Json::Value&) {
  const std::unique_ptr<char[]> block(new char[std::size_t(10) << 30]);
  // The address escapes, so the allocation cannot be optimised away.
  out[ZOLT::CONTENT_EXTRACT::MD_COMMENT] = Json::UInt64(reinterpret_cast<std::uintptr_t>(block.get()));
  return true;
}
