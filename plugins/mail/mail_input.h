#ifndef ZOLTCE_PLUGINS_MAIL_MAIL_INPUT_H_
#define ZOLTCE_PLUGINS_MAIL_MAIL_INPUT_H_

// The file as GMime's parser reads it, ended early where a hostile file
// would make the parser hold too much. The parser keeps a header field
// whole in memory however long it is, and builds an object for every part
// it meets; the parts' contents it leaves in the file. So the input ends
//   - after a number of bytes;
//   - at a line longer than a bound, counted with the lines after it that
//     begin with a blank (a header field with its folded lines; a body
//     holds no such line, and a megabyte of indented lines is rare enough
//     to end the input as well);
//   - at the n-th line that begins with "--" in one message (every part
//     begins with such a boundary line; a mailbox's count starts afresh at
//     each "From " line that begins a message);
//   - when the caller stops it, for a bound only the caller sees.
// The input up to that point stands; the parser takes it as a message cut
// short. Offsets stay the file's, so the parts' contents are read straight
// from the file, through streams of GMime's own.

#include <cstddef>

#include <gmime/gmime.h>

namespace zoltce_mail {

struct InputBounds {
  std::size_t maxBytes;
  std::size_t maxLineBytes;
  std::size_t maxBoundaryLines;  // per message
  bool mailbox;                  // "From " lines begin messages
};

enum class InputEnd { kNone, kBytes, kLine, kBoundaries, kStopped };

// A stream over `fd`, which it closes when it is finalised.
GMimeStream* NewBoundedInput(int fd, const InputBounds& bounds);

// Which bound ended the input, if one did.
InputEnd BoundedInputEnd(GMimeStream* input);

// Ends the input at what the parser has read so far: for a bound that only
// the caller sees (kStopped).
void StopBoundedInput(GMimeStream* input);

}  // namespace zoltce_mail

#endif  // ZOLTCE_PLUGINS_MAIL_MAIL_INPUT_H_
