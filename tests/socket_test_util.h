#ifndef ZOLTCE_TESTS_SOCKET_TEST_UTIL_H_
#define ZOLTCE_TESTS_SOCKET_TEST_UTIL_H_

// Raw frames on UNIX sockets, for tests that speak the daemon protocol
// byte by byte on either side.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zoltce_test {

// The 4-byte length, most significant byte first.
inline std::string HeaderOf(std::uint32_t n) {
  const char bytes[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
  return std::string(bytes, 4);
}

inline std::uint32_t LengthOf(const std::string& header) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(header[i]);
  return n;
}

inline std::string FrameOf(const std::string& body) { return HeaderOf(static_cast<std::uint32_t>(body.size())) + body; }

inline sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) throw std::invalid_argument("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return addr;
}

// A connected socket, or -1.
inline int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = AddressOf(path);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

inline bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything until the peer closes (or an error).
inline std::string ReadToEnd(int fd) {
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  return bytes;
}

// Exactly `len` bytes, or fewer when the stream ends first.
inline std::string ReadSome(int fd, std::size_t len) {
  std::string bytes;
  char buf[4096];
  while (bytes.size() < len) {
    const ssize_t n = read(fd, buf, std::min(sizeof buf, len - bytes.size()));
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SOCKET_TEST_UTIL_H_
