#ifndef ZOLTCE_PLUGINS_SUPPORT_BYTE_SOURCE_H_
#define ZOLTCE_PLUGINS_SUPPORT_BYTE_SOURCE_H_

// Bytes read a chunk at a time, from wherever a parser's input comes from:
// a part of a zip package, a stream of a container, a file.

namespace zoltce_plugin {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end, -1 on a damaged source or when a
  // budget is spent before the end.
  virtual int Read(char* buffer, int size) = 0;
};

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_BYTE_SOURCE_H_
