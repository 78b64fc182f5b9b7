/*
 * Reads pass through to the file and are charged to the budget; once one is refused or cut by it,
 * spent_ stays set and later reads return empty.
 */
#include "audio/bounded_stream.h"

#include <algorithm>

namespace zoltce_audio {

namespace {

std::uintptr_t StackPosition() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace

BoundedStream::BoundedStream(const std::string& path, const std::string& name, const ReadBudget& budget)
    : file_(path.c_str(), true), name_(name), left_(budget), stackTop_(StackPosition()) {}

// The stack grows down on every platform this builds for.
bool BoundedStream::TooDeep() const {
  const std::uintptr_t here = StackPosition();
  // Comparing first keeps the unsigned subtraction from wrapping when the caller sits above the
  // constructor's frame.
  return here < stackTop_ && stackTop_ - here > left_.stackBytes;
}

TagLib::ByteVector BoundedStream::readBlock(unsigned long length) {
  if (spent_ || left_.reads == 0 || left_.bytes == 0 || TooDeep()) {
    spent_ = true;
    return TagLib::ByteVector();
  }
  --left_.reads;
  const unsigned long allowed = static_cast<unsigned long>(std::min<std::uint64_t>(length, left_.bytes));
  TagLib::ByteVector block = file_.readBlock(allowed);
  // Charges what came back, not what was asked.
  left_.bytes -= block.size();
  // With 10 bytes left, a request for 16 asks the file for 10 and ends the stream.
  if (allowed < length) spent_ = true;
  return block;
}

}  // namespace zoltce_audio
