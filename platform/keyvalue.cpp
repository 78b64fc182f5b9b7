// "key=value" configuration files.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "zoltplatform.h"

namespace {

std::string Trim(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

// Takes off one pair of matching quotes: 'a b' gives a b, while a lone quote stays, since the
// length check keeps it from counting as both ends.
std::string Unquote(const std::string& s) {
  const bool quoted = s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
  return quoted ? s.substr(1, s.size() - 2) : s;
}

// The value of `key` on `line`, when the line sets it.
bool ValueOnLine(const std::string& line, const std::string& key, std::string* value) {
  const std::string text = Trim(line);
  if (text.empty() || text[0] == '#' || text[0] == ';') return false;
  // The first '=' splits the line, so a=b=c sets a to b=c.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || Trim(text.substr(0, eq)) != key) return false;
  *value = Unquote(Trim(text.substr(eq + 1)));
  return true;
}

// The first value of `key` in `file`: 0, or an errno value.
int FindValue(const char* file, const std::string& key, std::string* value) {
  FILE* in = std::fopen(file, "re");
  if (in == nullptr) return errno;
  char* line = nullptr;
  std::size_t room = 0;
  // Stays ENOENT when no line sets the key, so a missing key reports the same code as a missing
  // file.
  int err = ENOENT;
  while (getline(&line, &room, in) >= 0) {
    if (ValueOnLine(line, key, value)) {
      err = 0;
      break;
    }
  }
  // getline allocates this buffer, so it is freed here whether or not a line matched.
  std::free(line);
  std::fclose(in);
  return err;
}

}  // namespace

extern "C" {

int OMRICFileGetKeyValue(const char* file, const char* key, char* buf, int size, int /*flags*/) {
  if (buf == nullptr || size < 1) {
    zoltplatform::SetLastError(EINVAL);
    return -1;
  }
  // From here on a failure leaves the caller an empty string.
  buf[0] = '\0';
  if (file == nullptr || key == nullptr) {
    zoltplatform::SetLastError(EINVAL);
    return -1;
  }
  std::string value;
  const int err = FindValue(file, key, &value);
  if (err != 0) {
    zoltplatform::SetLastError(err);
    return -1;
  }
  // One byte is kept for the terminator, and a longer value is cut without an error: size 4 and
  // abcdef give abc.
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return 0;
}

}  // extern "C"
