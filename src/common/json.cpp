#include "zoltce/json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {

// A C string's text ends at its first NUL; anything but more NULs after it
// is not part of a valid text.
bool TextEnd(const std::string& text, std::size_t* end) {
  *end = text.find('\0');
  if (*end == std::string::npos) {
    *end = text.size();
    return true;
  }
  return text.find_first_not_of('\0', *end) == std::string::npos;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      content->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// Built once: a builder's settings are a JSON object of their own, which
// costs microseconds to make on every call. Only read after that.
const Json::CharReaderBuilder& ReaderBuilder() {
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    b["failIfExtra"] = true;
    b["rejectDupKeys"] = false;
    return b;
  }();
  return builder;
}

const Json::StreamWriterBuilder& WriterBuilder() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return b;
  }();
  return builder;
}

}  // namespace

bool fromString(Json::Value& value, const std::string& text) {
  std::size_t end = 0;
  if (!TextEnd(text, &end)) return false;
  const std::unique_ptr<Json::CharReader> reader(ReaderBuilder().newCharReader());
  Json::Value parsed;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + end, &parsed, &errors)) return false;
  } catch (const std::exception&) {
    // jsoncpp throws past its nesting limit instead of failing.
    return false;
  }
  value.swap(parsed);
  return true;
}

bool fromFile(Json::Value& value, const std::string& path) {
  std::string content;
  return ReadWholeFile(path, &content) && fromString(value, content);
}

std::string toString(const Json::Value& value) { return Json::writeString(WriterBuilder(), value); }

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
