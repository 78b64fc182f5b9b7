/*
 * Serves a demuxer's reads and seeks from one file descriptor, through an AVIOContext whose opaque
 * pointer is this object. Open must succeed before the first read, since the callbacks use the
 * descriptor as it stands. Reads check the deadline, then the budget; seeks check neither.
 */
#include "video/bounded_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace zoltce_video {

BoundedInput::BoundedInput(std::uint64_t budget, Clock::time_point deadline) : budget_(budget), deadline_(deadline) {}

BoundedInput::~BoundedInput() {
  if (context_ != nullptr) {
    // libavformat may have replaced the buffer it was given, so the current one is freed through
    // the context, and first, because avio_context_free leaves it allocated.
    av_freep(&context_->buffer);
    avio_context_free(&context_);
  }
  if (fd_ >= 0) close(fd_);
}

bool BoundedInput::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

AVIOContext* BoundedInput::Context() {
  if (context_ != nullptr) return context_;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  context_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, Read, nullptr, Seek);
  if (context_ == nullptr) av_free(buffer);
  return context_;
}

int BoundedInput::Interrupted(void* self) { return static_cast<BoundedInput*>(self)->DeadlinePassed() ? 1 : 0; }

int BoundedInput::Read(void* self, std::uint8_t* buffer, int size) {
  BoundedInput& input = *static_cast<BoundedInput*>(self);
  if (input.DeadlinePassed()) return AVERROR_EXIT;
  if (input.budget_ == 0) return AVERROR_EOF;
  // With 1000 bytes of budget left, a 65536-byte request asks for 1000, so the subtraction below
  // cannot wrap.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, input.budget_));
  ssize_t got;
  do {
    got = read(input.fd_, buffer, wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return AVERROR(errno);
  if (got == 0) return AVERROR_EOF;
  input.budget_ -= static_cast<std::uint64_t>(got);
  return static_cast<int>(got);
}

std::int64_t BoundedInput::Seek(void* self, std::int64_t offset, int whence) {
  const BoundedInput& input = *static_cast<BoundedInput*>(self);
  // The force flag may be OR-ed into whence; the size test and lseek need it gone.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(input.fd_, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  const off_t position = lseek(input.fd_, offset, whence);
  return position < 0 ? AVERROR(errno) : position;
}

}  // namespace zoltce_video
