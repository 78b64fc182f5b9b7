#include "pdf/encryption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "pdf/syntax.h"

namespace zoltce_pdf {

namespace {

// The search reads the file backwards in pieces of this size.
constexpr std::size_t kChunkBytes = 64 * 1024;

// What the encryption dictionary's /Filter names: the standard handler
// asks for a password; others (certificates, vendors' rights management)
// for what only they know.
struct Handler {
  std::string_view filter;
  const char* description;
};

const Handler kHandlers[] = {
    {"Standard", "Password Encrypted"},
    {"Adobe.PubSec", "Certificate Encrypted"},
};
const char kOtherHandler[] = "Encrypted";

// A crypt filter's method (/CFM); the dictionaries before crypt filters
// (/V 1 to 3) all use RC4, whose key length /Length gives in bits.
struct Cipher {
  std::string_view method;
  const char* name;
  int bits;  // 0: as /Length says
};

const Cipher kCiphers[] = {
    {"V2", "RC4", 0},
    {"AESV2", "AES", 128},
    {"AESV3", "AES", 256},
};
constexpr int kDefaultRc4Bits = 40;

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info;
    if (fd_ >= 0 && fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t size() const { return size_; }

  // Up to `length` bytes from `offset`; fewer at the end of the file.
  std::string Read(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    const ssize_t got = fd_ < 0 ? -1 : pread(fd_, bytes.data(), length, static_cast<off_t>(offset));
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// The text from just past `needle` at `offset`, when the needle stands
// there as a whole token.
std::optional<std::string> TokenAt(const File& file, std::uint64_t offset, std::string_view needle) {
  const std::uint64_t from = offset == 0 ? 0 : offset - 1;
  const std::string window = file.Read(from, kDictionaryBytes);
  const std::size_t start = offset - from;
  const std::size_t end = start + needle.size();
  if (window.compare(start, needle.size(), needle) != 0 || end >= window.size()) return std::nullopt;
  const auto separates = [](char c) { return std::string_view(" \n\r\t\f<>[]()/%").find(c) != std::string_view::npos; };
  if (start > 0 && needle.front() != '/' && !separates(window[start - 1])) return std::nullopt;
  if (!separates(window[end])) return std::nullopt;
  return window.substr(end);
}

// Offers each place `needle` stands in [begin, end) to `accept`, from the
// last backwards, until it accepts one or kMaxCandidates were offered.
bool SearchBackwards(const File& file, std::uint64_t begin, std::uint64_t end, std::string_view needle,
                     const std::function<bool(const std::string& after)>& accept) {
  int candidates = 0;
  std::uint64_t stop = end;  // matches end before this
  while (stop > begin && candidates < kMaxCandidates) {
    const std::uint64_t from = std::max(begin, stop > kChunkBytes ? stop - kChunkBytes : 0);
    const std::string chunk = file.Read(from, static_cast<std::size_t>(stop - from));
    for (std::size_t at = chunk.rfind(needle); at != std::string::npos && candidates < kMaxCandidates;
         at = at == 0 ? std::string::npos : chunk.rfind(needle, at - 1)) {
      ++candidates;
      const std::optional<std::string> after = TokenAt(file, from + at, needle);
      if (after && accept(*after)) return true;
    }
    // A match across two pieces is found in the earlier one.
    stop = from == begin ? begin : from + needle.size() - 1;
  }
  return false;
}

// In the windows where trailers are, from the end.
bool SearchTrailers(const File& file, std::string_view needle,
                    const std::function<bool(const std::string& after)>& accept) {
  const std::uint64_t tail = file.size() > kMaxScanBytes ? file.size() - kMaxScanBytes : 0;
  if (SearchBackwards(file, tail, file.size(), needle, accept)) return true;
  return tail > 0 && SearchBackwards(file, 0, std::min(kHeadBytes, tail), needle, accept);
}

// A dictionary with a /Filter, the one entry every encryption dictionary
// has, from its "<<" on; stored only when it reads to its end.
bool ReadEncryptionDictionary(Lexer& lexer, Entries* entries) {
  Entries read;
  if (!ReadDictionary(lexer, &read) || read.count("Filter") == 0) return false;
  *entries = std::move(read);
  return true;
}

// The trailer's /Encrypt: a dictionary of its own, or a reference to the
// object that is one.
bool FindEncryptionEntries(const File& file, Entries* entries) {
  std::string reference;  // "N G obj"
  const bool found = SearchTrailers(file, "/Encrypt", [&](const std::string& after) {
    Lexer lexer(after);
    Token token = lexer.Next();
    if (token == Token::kDictionaryStart) return ReadEncryptionDictionary(lexer, entries);
    const std::string number(lexer.value());
    if (token != Token::kNumber || lexer.Next() != Token::kNumber) return false;
    const std::string generation(lexer.value());
    token = lexer.Next();
    if (token != Token::kKeyword || lexer.value() != "R") return false;
    reference = number + " " + generation + " obj";
    return true;
  });
  if (!found) return false;
  if (reference.empty()) return true;
  // The last definition of the object is the one in force.
  return SearchTrailers(file, reference, [&](const std::string& after) {
    Lexer lexer(after);
    return lexer.Next() == Token::kDictionaryStart && ReadEncryptionDictionary(lexer, entries);
  });
}

std::string Get(const Entries& entries, const std::string& key) {
  const auto found = entries.find(key);
  return found == entries.end() ? std::string() : found->second;
}

int ToInt(const std::string& text) { return std::atoi(text.c_str()); }

// "AES 256-bit"; "" when the dictionary names no cipher known here.
std::string DescribeCipher(const Entries& entries) {
  const int version = ToInt(Get(entries, "V"));
  std::string method = "V2";
  std::string length = version == 1 ? "" : Get(entries, "Length");
  if (version >= 4) {
    // The crypt filter of streams, else of strings; "Identity" is none.
    std::string filter = Get(entries, "StmF");
    if (filter.empty() || filter == "Identity") filter = Get(entries, "StrF");
    method = Get(entries, "CF/" + filter + "/CFM");
    length = Get(entries, "CF/" + filter + "/Length");
  } else if (version < 1) {
    return std::string();
  }
  for (const Cipher& cipher : kCiphers) {
    if (cipher.method != method) continue;
    int bits = cipher.bits;
    if (bits == 0) {
      // Crypt filters give their length in bytes, the dictionary in bits.
      bits = length.empty() ? kDefaultRc4Bits : ToInt(length);
      if (bits > 0 && bits < kDefaultRc4Bits) bits *= 8;
    }
    return std::string(cipher.name) + " " + std::to_string(bits) + "-bit";
  }
  return std::string();
}

std::string Describe(const Entries& entries) {
  std::string handler = kOtherHandler;
  const std::string filter = Get(entries, "Filter");
  for (const Handler& known : kHandlers) {
    if (known.filter == filter) handler = known.description;
  }
  const std::string cipher = DescribeCipher(entries);
  return cipher.empty() ? handler : handler + ", " + cipher;
}

}  // namespace

std::string HeaderVersion(const std::string& path) {
  const std::string head = File(path).Read(0, kHeaderBytes);
  const std::size_t at = head.find("%PDF-");
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + 5;
  std::size_t end = start;
  while (end < head.size() && (std::isdigit(static_cast<unsigned char>(head[end])) || head[end] == '.')) ++end;
  return head.substr(start, end - start);
}

std::string DescribeEncryption(const std::string& path) {
  const File file(path);
  Entries entries;
  // Nothing found: the standard handler is what nearly every encrypted
  // document uses.
  if (!FindEncryptionEntries(file, &entries)) entries["Filter"] = "Standard";
  return Describe(entries);
}

}  // namespace zoltce_pdf
