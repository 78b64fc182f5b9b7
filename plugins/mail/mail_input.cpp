#include "mail/mail_input.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zoltce_mail {

namespace {

// Enough of a line's start to tell "--" and "From ".
constexpr std::size_t kLineHeadBytes = 5;
constexpr std::string_view kBoundaryStart = "--";
constexpr std::string_view kMessageStart = "From ";

// Follows the input line by line and tells how much of each piece read
// keeps within the bounds.
class LineScan {
 public:
  explicit LineScan(const InputBounds& bounds) : bounds_(bounds) {}

  // How many of the `size` bytes that follow the input so far keep within
  // the bounds; fewer than all ends the input.
  std::size_t Feed(const char* data, std::size_t size);

  void Stop() {
    if (end_ == InputEnd::kNone) end_ = InputEnd::kStopped;
  }
  InputEnd End() const { return end_; }

 private:
  // Takes the byte at the current column of a line's head; false once a
  // bound is reached.
  bool TakeHeadByte(char c);
  std::size_t TakeRun(const char* data, std::size_t size);

  InputBounds bounds_;
  InputEnd end_ = InputEnd::kNone;
  std::size_t total_ = 0;
  std::size_t column_ = 0;     // bytes of the current line so far
  std::size_t lineBytes_ = 0;  // and of the lines it continues
  char head_[kLineHeadBytes] = {};
  std::size_t boundaryLines_ = 0;
};

bool LineScan::TakeHeadByte(char c) {
  // A line that begins with a blank continues the one before: a folded
  // header field is one field.
  if (column_ == 0 && c != ' ' && c != '\t') lineBytes_ = 0;
  if (lineBytes_ >= bounds_.maxLineBytes) {
    end_ = InputEnd::kLine;
    return false;
  }
  head_[column_] = c;
  const std::string_view head(head_, column_ + 1);
  if (head == kBoundaryStart && ++boundaryLines_ > bounds_.maxBoundaryLines) {
    end_ = InputEnd::kBoundaries;
    return false;
  }
  if (bounds_.mailbox && head == kMessageStart) boundaryLines_ = 0;
  column_ = c == '\n' ? 0 : column_ + 1;
  ++lineBytes_;
  return true;
}

// The rest of a line, up to and with its line end.
std::size_t LineScan::TakeRun(const char* data, std::size_t size) {
  const void* newline = std::memchr(data, '\n', size);
  std::size_t run = newline == nullptr ? size : static_cast<const char*>(newline) - data + 1;
  if (lineBytes_ + run > bounds_.maxLineBytes) {
    end_ = InputEnd::kLine;
    return bounds_.maxLineBytes > lineBytes_ ? bounds_.maxLineBytes - lineBytes_ : 0;
  }
  lineBytes_ += run;
  column_ = newline == nullptr ? column_ + run : 0;
  return run;
}

std::size_t LineScan::Feed(const char* data, std::size_t size) {
  if (end_ != InputEnd::kNone) return 0;
  const std::size_t allowed = std::min(size, bounds_.maxBytes - total_);
  std::size_t taken = 0;
  while (taken < allowed && end_ == InputEnd::kNone) {
    if (column_ < kLineHeadBytes) {
      if (!TakeHeadByte(data[taken])) break;
      ++taken;
    } else {
      taken += TakeRun(data + taken, allowed - taken);
    }
  }
  total_ += taken;
  if (end_ == InputEnd::kNone && allowed < size) end_ = InputEnd::kBytes;
  return taken;
}

// A file stream of GMime's whose reads pass the scan.
struct BoundedInput {
  GMimeStreamFs parent;
  LineScan* scan;
};

struct BoundedInputClass {
  GMimeStreamFsClass parent;
};

GMimeStreamClass* FileStreamClass() {
  return GMIME_STREAM_CLASS(g_type_class_peek(GMIME_TYPE_STREAM_FS));
}

LineScan& ScanOf(GMimeStream* stream) { return *reinterpret_cast<BoundedInput*>(stream)->scan; }

ssize_t Read(GMimeStream* stream, char* buffer, std::size_t length) {
  LineScan& scan = ScanOf(stream);
  if (scan.End() != InputEnd::kNone) return 0;
  const ssize_t got = FileStreamClass()->read(stream, buffer, length);
  if (got <= 0) return got;
  const std::size_t kept = scan.Feed(buffer, static_cast<std::size_t>(got));
  // The bytes past the end were never read, as far as the stream tells.
  stream->position -= got - static_cast<ssize_t>(kept);
  return static_cast<ssize_t>(kept);
}

gboolean Eos(GMimeStream* stream) {
  return ScanOf(stream).End() != InputEnd::kNone || FileStreamClass()->eos(stream);
}

void Finalize(GObject* object) {
  delete reinterpret_cast<BoundedInput*>(object)->scan;
  G_OBJECT_CLASS(FileStreamClass())->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
  GMimeStreamClass* stream = GMIME_STREAM_CLASS(klass);
  stream->read = Read;
  stream->eos = Eos;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
}

void InstanceInit(GTypeInstance* instance, gpointer) { reinterpret_cast<BoundedInput*>(instance)->scan = nullptr; }

GType BoundedInputType() {
  static const GType type = g_type_register_static_simple(
      GMIME_TYPE_STREAM_FS, "ZoltceMailBoundedInput", sizeof(BoundedInputClass), ClassInit, sizeof(BoundedInput),
      InstanceInit, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

GMimeStream* NewBoundedInput(int fd, const InputBounds& bounds) {
  auto* input = static_cast<BoundedInput*>(g_object_new(BoundedInputType(), nullptr));
  input->scan = new LineScan(bounds);
  input->parent.fd = fd;
  input->parent.owner = TRUE;
  input->parent.eos = FALSE;
  GMimeStream* stream = GMIME_STREAM(input);
  g_mime_stream_construct(stream, 0, -1);
  return stream;
}

InputEnd BoundedInputEnd(GMimeStream* input) { return ScanOf(input).End(); }

void StopBoundedInput(GMimeStream* input) { ScanOf(input).Stop(); }

}  // namespace zoltce_mail
