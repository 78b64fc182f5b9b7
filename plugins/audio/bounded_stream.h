#ifndef ZOLTCE_PLUGINS_AUDIO_BOUNDED_STREAM_H_
#define ZOLTCE_PLUGINS_AUDIO_BOUNDED_STREAM_H_

// The file as TagLib reads it: read-only, under a budget of bytes and of
// reads, and refusing reads made too deep in the stack. TagLib trusts the
// sizes a file declares and scans for frame syncs as far as the file goes,
// and its MP4 reader recurses once per nested atom with no limit of its own;
// a read refused looks to it like the end of the file, which ends each of
// these. Spent() tells the caller that it stopped there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>

namespace zoltce_audio {

struct ReadBudget {
  std::uint64_t bytes;
  std::uint64_t reads;
  std::size_t stackBytes;  // below the frame that opened the stream
};

class BoundedStream : public TagLib::IOStream {
 public:
  // `name` is what TagLib tells the format by: the file's name, or any name
  // with the extension the file is to be read as.
  BoundedStream(const std::string& path, const std::string& name, const ReadBudget& budget);

  bool Spent() const { return spent_; }

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(long offset, Position p = Beginning) override { file_.seek(offset, p); }
  void clear() override { file_.clear(); }
  long tell() const override { return file_.tell(); }
  long length() override { return file_.length(); }

  // Nothing is ever written.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}

 private:
  bool TooDeep() const;

  TagLib::FileStream file_;
  std::string name_;
  ReadBudget left_;
  std::uintptr_t stackTop_;
  bool spent_ = false;
};

}  // namespace zoltce_audio

#endif  // ZOLTCE_PLUGINS_AUDIO_BOUNDED_STREAM_H_
