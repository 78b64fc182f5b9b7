#ifndef ZOLTCE_PLUGINS_EBOOK_LIMITED_SOURCE_H_
#define ZOLTCE_PLUGINS_EBOOK_LIMITED_SOURCE_H_

// A part read no further than the size any part of its kind has: a longer
// one fails, as a damaged part does, instead of being read whole.

#include <algorithm>
#include <cstddef>
#include <memory>

#include "support/byte_source.h"

namespace zoltce_ebook {

class LimitedSource : public zoltce_plugin::ByteSource {
 public:
  LimitedSource(std::unique_ptr<zoltce_plugin::ByteSource> input, std::size_t limit)
      : input_(std::move(input)), left_(limit) {}

  int Read(char* buffer, int size) override {
    if (size <= 0) return 0;
    if (left_ == 0) {
      // A part that ends exactly at the limit still ends cleanly.
      char probe;
      return input_->Read(&probe, 1) == 0 ? 0 : -1;
    }
    const int got =
        input_->Read(buffer, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), left_)));
    if (got > 0) left_ -= static_cast<std::size_t>(got);
    return got;
  }

 private:
  std::unique_ptr<zoltce_plugin::ByteSource> input_;
  std::size_t left_;
};

}  // namespace zoltce_ebook

#endif  // ZOLTCE_PLUGINS_EBOOK_LIMITED_SOURCE_H_
