#include "zoltce/utils.h"

#include <enca.h>
#include <iconv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/scoped_fd.h"
#include "utils/conversion_room.h"
#include "utils/request_frame.h"
#include "utils/temp_template.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/helpers.h"
#include "zoltce/json.h"
#include "zoltplatform.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {
[[maybe_unused]] constexpr char kLogUnit[] = "utils";
}  // namespace

std::string ToLowerCase(const std::string& s) {
  std::string lower(s);
  // tolower takes the byte as unsigned char: a negative char is undefined there.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string GetFileExtension(const std::string& path, const Json::Value& cfg) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (cfg.isObject() && cfg.isMember(OPT_KEY_EXT) && cfg[OPT_KEY_EXT].isString()) {
    return ToLowerCase(cfg[OPT_KEY_EXT].asString());
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return ToLowerCase(name.substr(dot + 1));
}

bool IsDirPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// Daemon client and framing helpers
// ---------------------------------------------------------------------------

namespace {

const int kPieceBytes = 1024;
// What one read of an answer takes at most: most answers in one go.
const int kReadPieceBytes = 64 << 10;
const int kMaxInterrupts = 3;
const int kHeaderBytes = 4;
const time_t kSocketTimeoutSeconds = 630;

using zoltce_internal::ScopedFd;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Both time-outs are in place before connect: a daemon whose backlog is full
// blocks connect for at most the send time-out.
bool SetTimeouts(int fd) {
  const timeval tv = {kSocketTimeoutSeconds, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    ZOLT_LOG("Failed to set socket recv timeout, %m");
    return false;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    ZOLT_LOG("Failed to set socket send timeout, %m");
    return false;
  }
  return true;
}

bool Connect(int fd, const std::string& sockPath) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (sockPath.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    ZOLT_LOG("Connect domain socket failed, %m");
    return false;
  }
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ZOLT_LOG("Connect domain socket failed, %m");
    return false;
  }
  return true;
}

// Every byte of `parts` in as few calls as the socket takes: the header and
// the body of a request together, so that the daemon reads it at one wake.
bool WriteParts(int fd, iovec* parts, int count) {
  int interrupts = 0;
  while (count > 0) {
    const ssize_t n = writev(fd, parts, count);
    if (n < 0 && errno == EINTR && ++interrupts <= kMaxInterrupts) continue;
    if (n < 0) {
      if (errno != EPIPE) ZOLT_LOG("Failed to write domain socket, errno(%d): %m", errno);
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

bool ReceiveAnswer(int fd, std::string& body) {
  // A header cut short carries no length: it is a failed attempt.
  if (!BufferRead(fd, kHeaderBytes, body) || body.size() != kHeaderBytes) {
    ZOLT_LOG("Receive response header failed");
    return false;
  }
  const std::uint32_t length = static_cast<std::uint32_t>(BytesToInt(body.data()));
  if (length > kMaxAnswerBytes || !BufferRead(fd, static_cast<int>(length), body)) {
    ZOLT_LOG("Receive response body failed");
    return false;
  }
  return true;
}

// One attempt. `result` is assigned only when the whole answer was read and
// parsed.
bool TalkWithDaemon(const std::string& body, const std::string& sockPath, Json::Value& result) {
  signal(SIGPIPE, SIG_IGN);
  ScopedFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
  if (sock.get() < 0) {
    ZOLT_LOG("socket() failed");
    return false;
  }
  std::string answerText;
  if (!SetTimeouts(sock.get()) || !Connect(sock.get(), sockPath) ||
      !SendRequestFrame(sock.get(), body.c_str(), body.size()) || !ReceiveAnswer(sock.get(), answerText)) {
    return false;
  }
  Json::Value answer;
  if (!fromString(answer, answerText)) {
    ZOLT_LOG("Failed to parse json from: %s", answerText.c_str());
    return false;
  }
  result.swap(answer);
  return true;
}

}  // namespace

bool SendRequestFrame(int fd, const char* body, std::size_t size) {
  // Refused past INT_MAX, as BufferWrite counts: the frame lengths count in an int.
  if (size > static_cast<std::size_t>(INT_MAX)) {
    ZOLT_LOG("Send query body failed");
    return false;
  }
  std::unique_ptr<char, FreeDeleter> header(IntToBytes(static_cast<unsigned int>(size)));
  if (header == nullptr) {
    ZOLT_LOG("Send query header failed");
    return false;
  }
  iovec parts[] = {{header.get(), kHeaderBytes}, {const_cast<char*>(body), size}};
  if (!WriteParts(fd, parts, 2)) {
    ZOLT_LOG("Send query body failed");
    return false;
  }
  return true;
}

bool ParseFile(const std::string& path, const Json::Value& cfg, Json::Value& result) {
  return ParseFile(path, cfg, result, CE_SOCK_FILE, kFirstRetryDelaySeconds);
}

bool ParseFile(const std::string& path, const Json::Value& cfg, Json::Value& result,
               const std::string& sockPath, unsigned int firstRetryDelaySeconds) {
  Json::Value request(Json::objectValue);
  request[REQ_KEY_ACTION] = ACTION_PARSE;
  request[REQ_KEY_PATH] = path;
  request[REQ_KEY_CFG] = cfg;
  std::string body = toString(request);
  body.push_back('\0');

  // Two attempts in all, so the doubled delay of a further pause is never needed.
  if (TalkWithDaemon(body, sockPath, result)) return true;
  ZOLT_LOG("TalkWithDaemon failed, retry[%d], sleep[%u]", 1, firstRetryDelaySeconds);
  sleep(firstRetryDelaySeconds);
  if (TalkWithDaemon(body, sockPath, result)) return true;
  SetError(ZOLT_CE_ERROR_DAEMON);
  return false;
}

char* IntToBytes(unsigned int n) {
  char* b = static_cast<char*>(std::calloc(kHeaderBytes, 1));
  if (b == nullptr) return nullptr;
  for (int i = 0; i < kHeaderBytes; ++i) {
    b[i] = static_cast<char>((n >> (8 * (kHeaderBytes - 1 - i))) & 0xffu);
  }
  return b;
}

int BytesToInt(const char* b) {
  std::uint32_t n = 0;
  for (int i = 0; i < kHeaderBytes; ++i) n = (n << 8) | static_cast<unsigned char>(b[i]);
  return static_cast<int>(n);
}

bool BufferWrite(int fd, int len, const char* buf) {
  int written = 0;
  int interrupts = 0;
  while (written < len) {
    const ssize_t n = write(fd, buf + written, std::min(kPieceBytes, len - written));
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (++interrupts > kMaxInterrupts) {
        ZOLT_LOG("Interupt more than %d times when write socket", kMaxInterrupts);
        return false;
      }
      continue;
    }
    if (n < 0 && errno == EPIPE) return false;
    ZOLT_LOG("Failed to write domain socket, errno(%d): %m", errno);
    return false;
  }
  return true;
}

bool BufferRead(int fd, int len, std::string& out) {
  out.clear();
  int interrupts = 0;
  while (static_cast<int>(out.size()) < len) {
    // Straight into `out`, which grows as the bytes come and not by what the
    // length promises.
    const std::size_t had = out.size();
    out.resize(had + static_cast<std::size_t>(std::min(kReadPieceBytes, len - static_cast<int>(had))));
    const ssize_t n = read(fd, &out[had], out.size() - had);
    out.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) {
      if (++interrupts > kMaxInterrupts) {
        ZOLT_LOG("Interupt more than %d times when read socket", kMaxInterrupts);
        return false;
      }
      continue;
    }
    if (errno == EPIPE) return false;
    ZOLT_LOG("Failed to read from domain socket, errno(%d): %m", errno);
    return false;
  }
  return true;
}


// ---------------------------------------------------------------------------
// Helper layout
// ---------------------------------------------------------------------------

namespace {

std::string& DefaultTempDirTemplate() {
  static std::string pattern = "/tmp/zolt_ce.XXXXXX";
  return pattern;
}

}  // namespace

HelperLayout::HelperLayout()
    : codepageFile("/etc/zoltinfo.conf"),
      sevenZip(TOOL_7Z),
      pdftotext(TOOL_PDFTOTEXT),
      tempDirTemplate(DefaultTempDirTemplate()) {}

void SetDefaultTempDirTemplate(const std::string& pattern) { DefaultTempDirTemplate() = pattern; }

// ---------------------------------------------------------------------------
// Text decoding
// ---------------------------------------------------------------------------

namespace {

// Enca's language for none.
const std::string ENCA_NO_LANGUAGE = "__";

const char* const kCodepageKey = "codepage";
const int kCodepageRoom = 8;

struct CodepageRow {
  const char* lang;     // the appliance's codepage language
  const char* charset;  // for iconv_open
  const char* encaLang;
  // Tried after `charset`: Enca knows no Japanese, and Shift_JIS text fails
  // as EUC-JP.
  const char* nextCharset;
};

const CodepageRow CODEPAGE_TABLE[] = {
    {"enu", "CP1252", nullptr, nullptr},  {"fre", "CP1252", nullptr, nullptr},
    {"ger", "CP1252", nullptr, nullptr},  {"ita", "CP1252", nullptr, nullptr},
    {"spn", "CP1252", nullptr, nullptr},  {"cht", "BIG5", "zh", nullptr},
    {"chs", "GB18030", "zh", nullptr},    {"jpn", "EUC-JP", nullptr, "CP932"},
    {"krn", "EUC-KR", nullptr, nullptr},  {"ptb", "CP1252", nullptr, nullptr},
    {"rus", "CP1251", "ru", nullptr},     {"dan", "CP1252", nullptr, nullptr},
    {"nor", "CP1252", nullptr, nullptr},  {"sve", "CP1252", nullptr, nullptr},
    {"nld", "CP1252", nullptr, nullptr},  {"plk", "CP1250", "pl", nullptr},
    {"ptg", "CP1252", nullptr, nullptr},  {"hun", "CP1250", "hu", nullptr},
    {"trk", "CP1254", nullptr, nullptr},  {"csy", "CP1250", "cs", nullptr},
    {"ara", "CP1256", nullptr, nullptr},  {nullptr, nullptr, nullptr, nullptr},
};

const CodepageRow* FindCodepage(const char* lang) {
  for (const CodepageRow* row = CODEPAGE_TABLE; row->lang != nullptr; ++row) {
    if (std::strcmp(row->lang, lang) == 0) return row;
  }
  return nullptr;
}

// A missing file or key leaves the language empty, which matches no row.
std::string ReadCodepage(const std::string& file) {
  char lang[kCodepageRoom] = {};
  OMRICFileGetKeyValue(file.c_str(), kCodepageKey, lang, kCodepageRoom, 0);
  lang[kCodepageRoom - 1] = '\0';
  return lang;
}

class IconvDescriptor {
 public:
  IconvDescriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvDescriptor() {
    if (ok()) iconv_close(cd_);
  }
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Output room for iconv that grows when it runs short.
class ConversionBuffer {
 public:
  ConversionBuffer() = default;
  ~ConversionBuffer() { std::free(data_); }
  ConversionBuffer(const ConversionBuffer&) = delete;
  ConversionBuffer& operator=(const ConversionBuffer&) = delete;

  bool Allocate(std::size_t size) {
    data_ = static_cast<char*>(std::calloc(size, 1));
    if (data_ == nullptr) {
      ZOLT_LOG("calloc failed, size=%zd", static_cast<ssize_t>(size));
      return false;
    }
    size_ = size;
    return true;
  }

  bool Grow() {
    const std::size_t size = size_ * 2;
    char* data = size > size_ ? static_cast<char*>(std::realloc(data_, size)) : nullptr;
    if (data == nullptr) {
      ZOLT_LOG("calloc failed, size=%zd", static_cast<ssize_t>(size));
      return false;
    }
    data_ = data;
    size_ = size;
    return true;
  }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Converts all `len` bytes of `in` from a fresh conversion state; the bytes
// written go to `produced`. With "//IGNORE" glibc skips invalid input and yet
// reports EILSEQ: a call that got through all its input that way succeeded.
bool ConvertWhole(iconv_t cd, const char* in, std::size_t len, bool ignoreInvalid, ConversionBuffer& buffer,
                  std::size_t* produced) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = len;
  std::size_t used = 0;
  while (true) {
    char* outPtr = buffer.data() + used;
    std::size_t outLeft = buffer.size() - used;
    const char* const inBefore = inPtr;
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    used = static_cast<std::size_t>(outPtr - buffer.data());
    if (result != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) {
      if (!buffer.Grow()) return false;
    } else if (err != EILSEQ || !ignoreInvalid || inPtr == inBefore) {
      return false;
    } else if (inLeft == 0) {
      break;
    }
  }
  *produced = used;
  return true;
}

bool ConvertToUTF8(std::string& out, const char* in, unsigned int len, const char* fromCharset, bool ignoreInvalid) {
  if (fromCharset == nullptr || in == nullptr) {
    ZOLT_LOG("Bad parameter");
    return false;
  }
  ConversionBuffer buffer;
  if (!buffer.Allocate(ConversionRoom(len))) return false;
  const IconvDescriptor cd(ignoreInvalid ? "UTF-8//IGNORE" : "UTF-8", fromCharset);
  if (!cd.ok()) {
    ZOLT_LOG("iconv_open failed, reason=%m");
    return false;
  }
  // Dropping up to 3 bytes lets a multi-byte sequence cut off at the end go.
  for (unsigned int k = 0; k < 4 && k <= len; ++k) {
    std::size_t produced = 0;
    if (!ConvertWhole(cd.get(), in, len - k, ignoreInvalid, buffer, &produced)) continue;
    const std::size_t textLen = strnlen(buffer.data(), produced);
    // glibc passes sequences beyond U+10FFFF through from "UTF-8" without
    // an error; what it then wrote is no UTF-8.
    if (!g_utf8_validate(buffer.data(), static_cast<gssize>(textLen), nullptr)) continue;
    out.assign(buffer.data(), textLen);
    return true;
  }
  return false;
}

bool StartsWith(const char* buf, unsigned int len, const char* prefix, unsigned int prefixLen) {
  return len >= prefixLen && std::memcmp(buf, prefix, prefixLen) == 0;
}

// Enca calls text with a UTF-16 mark "UCS-2", which iconv reads in host
// order; "UTF-16" reads the mark.
bool StartsWithUtf16Mark(const char* buf, unsigned int len) {
  return buf != nullptr && (StartsWith(buf, len, "\xFF\xFE", 2) || StartsWith(buf, len, "\xFE\xFF", 2));
}

// The charset Enca finds in the buffer, or the empty string.
std::string EncaCharset(const char* buf, unsigned int len, const CodepageRow* row) {
  if (buf == nullptr) return std::string();
  const char* lang = row != nullptr && row->encaLang != nullptr ? row->encaLang : ENCA_NO_LANGUAGE.c_str();
  EncaAnalyser analyser = enca_analyser_alloc(lang);
  if (analyser == nullptr) return std::string();
  const EncaEncoding encoding = enca_analyse_const(analyser, reinterpret_cast<const unsigned char*>(buf), len);
  const char* name =
      encoding.charset == ENCA_CS_UNKNOWN ? nullptr : enca_charset_name(encoding.charset, ENCA_NAME_STYLE_ICONV);
  enca_analyser_free(analyser);
  return name != nullptr ? name : std::string();
}

bool Decode(std::string& out, const char* buf, unsigned int len, const CodepageRow* row) {
  const std::string detected = StartsWithUtf16Mark(buf, len) ? "UTF-16" : EncaCharset(buf, len, row);
  if (!detected.empty() && ConvertToUTF8(out, buf, len, detected.c_str(), true)) return true;
  const char* const fallbacks[] = {row != nullptr ? row->charset : nullptr, row != nullptr ? row->nextCharset : nullptr,
                                   "UTF-8", "UTF-16"};
  for (const char* charset : fallbacks) {
    if (charset != nullptr && ConvertToUTF8(out, buf, len, charset, false)) return true;
  }
  return false;
}

const char kUtf8Mark[] = "\xEF\xBB\xBF";
const std::size_t kUtf8MarkLen = sizeof kUtf8Mark - 1;

}  // namespace

bool GetUTF8FromBuffer(std::string& out, const char* buf, unsigned int len) {
  return GetUTF8FromBuffer(out, buf, len, HelperLayout());
}

bool GetUTF8FromBuffer(std::string& out, const char* buf, unsigned int len, const HelperLayout& layout) {
  std::string text;
  if (!Decode(text, buf, len, FindCodepage(ReadCodepage(layout.codepageFile).c_str()))) return false;
  // A mark with no text after it is all there is: it stays.
  if (text.size() > kUtf8MarkLen && text.compare(0, kUtf8MarkLen, kUtf8Mark) == 0) text.erase(0, kUtf8MarkLen);
  out.swap(text);
  return true;
}

bool GetUTF8FromFile(std::string& out, const std::string& path) { return GetUTF8FromFile(out, path, HelperLayout()); }

bool GetUTF8FromFile(std::string& out, const std::string& path, const HelperLayout& layout) {
  char* content = nullptr;
  unsigned int size = 0;
  const bool read = GetFileContent(path, &content, &size, kMaxDecodedFileBytes);
  const std::unique_ptr<char, void (*)(void*)> holder(content, std::free);
  if (!read) {
    ZOLT_LOG("GetFileContent failed, path=%s", path.c_str());
    return false;
  }
  if (!GetUTF8FromBuffer(out, content, size, layout)) {
    ZOLT_LOG("GetUTF8FromBuffer failed");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// File, XML and time helpers
// ---------------------------------------------------------------------------

bool GetFileContent(const std::string& path, char** buf, unsigned int* size, unsigned int maxSize) {
  OMRIC_FILE_STAT rec;
  std::memset(&rec, 0, sizeof rec);
  if (OMRICFileStat(path.c_str(), 1, &rec) != 0) {
    SetError(ZOLT_CE_ERROR_FILE);
    return false;
  }
  // Clamped and counted in 64 bits: a file of 4 GiB + 10 bytes is not a
  // 10-byte file, and n + 1 does not wrap to 0 for n = UINT_MAX.
  const std::uint64_t n = std::min<std::uint64_t>(rec.size, maxSize);
  *buf = n < SIZE_MAX ? static_cast<char*>(std::calloc(static_cast<std::size_t>(n) + 1, 1)) : nullptr;
  if (*buf == nullptr) {
    SetError(ZOLT_CE_ERROR_NO_MEMORY);
    return false;
  }
  FILE* file;
  do {
    file = std::fopen(path.c_str(), "r");
  } while (file == nullptr && errno == EINTR);
  if (file == nullptr) {
    SetError(ZOLT_CE_ERROR_FILE);
    return false;
  }
  std::size_t got = 0;
  while (got < n) {
    const std::size_t chunk = std::fread(*buf + got, 1, static_cast<std::size_t>(n - got), file);
    if (chunk == 0) break;
    got += chunk;
  }
  std::fclose(file);
  *size = static_cast<unsigned int>(got);
  return true;
}

bool ParseXMLFromFile(const std::string& path, GMarkupParseContext* context) {
  std::string text;
  if (!GetUTF8FromFile(text, path)) {
    ZOLT_LOG("GetUTF8FromFile failed, path=%s", path.c_str());
    return false;
  }
  GError* error = nullptr;
  const bool parsed = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), &error);
  if (!parsed) {
    ZOLT_LOG("g_markup_parse_context_parse failed, reason=[%s]",
             error != nullptr ? error->message : "No error provided");
  }
  g_clear_error(&error);
  return parsed;
}

bool GetTimeFromString(long* t, const std::string& s) {
  struct tm broken;
  std::memset(&broken, 0, sizeof broken);
  if (strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &broken) == nullptr) {
    ZOLT_LOG("strptime failed, time=%s", s.c_str());
    return false;
  }
  // The date's own daylight-saving rule, not today's.
  broken.tm_isdst = -1;
  *t = mktime(&broken);
  return true;
}

// ---------------------------------------------------------------------------
// External tools
// ---------------------------------------------------------------------------

namespace {

// An argument vector of heap copies ending with a null entry, freed with
// FreeArgv on every way out.
class ArgVector {
 public:
  ArgVector(std::initializer_list<std::string> args) {
    entries_.reserve(args.size() + 1);
    for (const std::string& arg : args) {
      char* copy = strdup(arg.c_str());
      if (copy == nullptr) {
        FreeArgv(entries_.data(), static_cast<int>(entries_.size()));
        throw std::bad_alloc();
      }
      entries_.push_back(copy);
    }
    entries_.push_back(nullptr);
  }
  ~ArgVector() { FreeArgv(entries_.data(), static_cast<int>(entries_.size())); }
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;

  char* const* get() const { return entries_.data(); }
  // Entries with the null end.
  int count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<char*> entries_;
};

// A stream of OMRICPopenv; closing it reaps the child, on every way out.
class ChildStream {
 public:
  explicit ChildStream(FILE* stream) : stream_(stream) {}
  ~ChildStream() { OMRICPclose(stream_); }
  ChildStream(const ChildStream&) = delete;
  ChildStream& operator=(const ChildStream&) = delete;

  FILE* get() const { return stream_; }

 private:
  FILE* stream_;
};

// Gathers output into `out` line by line, each line (with its newline) up to
// its first NUL byte, and refuses the line that would take `out` past
// `maxBytes`. A line is gathered piece by piece, so that one without an end
// cannot hold more memory than the cap either.
class LineCollector {
 public:
  LineCollector(std::string& out, std::size_t maxBytes) : out_(out), maxBytes_(maxBytes) {}

  // False once a line does not fit.
  bool Take(const char* data, std::size_t len) {
    while (len > 0) {
      const char* newline = static_cast<const char*>(std::memchr(data, '\n', len));
      const std::size_t piece = newline != nullptr ? static_cast<std::size_t>(newline - data) + 1 : len;
      Keep(data, piece);
      if (line_.size() > maxBytes_ - out_.size()) return false;
      if (newline != nullptr) EndLine();
      data += piece;
      len -= piece;
    }
    return true;
  }

  // Output that does not end with a newline keeps its last line, which
  // Take has already found to fit.
  void Finish() { EndLine(); }

 private:
  void Keep(const char* data, std::size_t len) {
    if (cut_) return;
    const std::size_t keep = strnlen(data, len);
    line_.append(data, keep);
    cut_ = keep < len;
  }

  void EndLine() {
    out_.append(line_);
    line_.clear();
    cut_ = false;
  }

  std::string& out_;
  const std::size_t maxBytes_;
  std::string line_;
  bool cut_ = false;  // the line had a NUL: the rest of it is dropped
};

}  // namespace

bool GetPopenResult(const char* path, char* const* argv, int argc, std::string& out) {
  return GetPopenResult(path, argv, argc, out, out.max_size());
}

bool GetPopenResult(const char* path, char* const* argv, int /*argc*/, std::string& out, std::size_t maxBytes) {
  FILE* stream = OMRICPopenv(path, "re", argv);
  if (stream == nullptr) return false;
  const ChildStream child(stream);
  out.clear();
  LineCollector lines(out, std::min(maxBytes, out.max_size()));
  char piece[16384];
  std::size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, child.get())) > 0) {
    if (!lines.Take(piece, n)) return true;
  }
  lines.Finish();
  return true;
}

void FreeArgv(char** argv, int n) {
  if (argv == nullptr) return;
  for (int i = 0; i < n; ++i) {
    std::free(argv[i]);
    argv[i] = nullptr;
  }
}

bool ExtractToTempDir(const std::string& archive, std::string& dir) {
  return ExtractToTempDir(archive, dir, HelperLayout());
}

bool ExtractToTempDir(const std::string& archive, std::string& dir, const HelperLayout& layout) {
  std::vector<char> created(layout.tempDirTemplate.begin(), layout.tempDirTemplate.end());
  created.push_back('\0');
  if (mkdtemp(created.data()) == nullptr) {
    SetError(ZOLT_CE_ERROR_FILE);
    return false;
  }
  dir = created.data();
  // "-y" and standard input from /dev/null make a prompt fail instead of
  // waiting; "-spd" and "--" keep an archive named "*.zip", "-..." or "@..."
  // the one file of that name.
  const ArgVector argv({layout.sevenZip, "x", "-y", "-spd", "-o" + dir, "--", archive});
  if (OMRICExecv(layout.sevenZip.c_str(), argv.get(), 1) < 0) {
    SetError(ZOLT_CE_ERROR_FILE);
    return false;
  }
  return true;
}

bool GetPDFContent(const std::string& pdf, std::string& text) { return GetPDFContent(pdf, text, HelperLayout()); }

bool GetPDFContent(const std::string& pdf, std::string& text, const HelperLayout& layout) {
  const ArgVector argv({layout.pdftotext, "--", pdf, "-"});
  if (!GetPopenResult(layout.pdftotext.c_str(), argv.get(), argv.count(), text, kMaxPdfTextBytes)) {
    ZOLT_LOG("GetPopenResult failed, path=%s", pdf.c_str());
    return false;
  }
  return true;
}

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
