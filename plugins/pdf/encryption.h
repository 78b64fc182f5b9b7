#ifndef ZOLTCE_PLUGINS_PDF_ENCRYPTION_H_
#define ZOLTCE_PLUGINS_PDF_ENCRYPTION_H_

// How a PDF is encrypted, as its encryption dictionary says: the security
// handler, the cipher and its key length. The dictionary is never
// encrypted itself, so this is known without the password, also of a
// document that does not open without one. It is found by the trailer's
// /Encrypt entry, in the file's last bytes (and its first, where a
// linearized file keeps its first trailer), without walking the
// cross-reference sections, so a damaged table does not hide it. Beside
// it, the version in the header line, which poppler gives only of a
// document it opened.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zoltce_pdf {

// Bytes searched from the end of the file, backwards, for the trailer and
// the dictionary. Writers put both among the last objects; a file that
// keeps them further in is described without its cipher.
constexpr std::uint64_t kMaxScanBytes = std::uint64_t{16} << 20;
// Bytes at the start of the file that hold a linearized file's first
// trailer, after the first page's cross-reference section.
constexpr std::uint64_t kHeadBytes = 64 * 1024;
// Bytes read for one dictionary: a few names and numbers, and passwords'
// hashes of at most 127 bytes each.
constexpr std::size_t kDictionaryBytes = 16 * 1024;
// Bytes before the header line that readers accept.
constexpr std::size_t kHeaderBytes = 1024;
// Places where a name matched that are looked at before the search gives
// up: a file of millions of "/Encrypt" costs no more than these.
constexpr int kMaxCandidates = 64;

// For "ZOLTMDSecurityMethod" of an encrypted document: "Password Encrypted,
// AES 256-bit", "Password Encrypted, RC4 40-bit"; without the cipher where
// the dictionary is not found or names none this reader knows.
std::string DescribeEncryption(const std::string& path);

// "1.7" from "%PDF-1.7"; "" without such a header line.
std::string HeaderVersion(const std::string& path);

}  // namespace zoltce_pdf

#endif  // ZOLTCE_PLUGINS_PDF_ENCRYPTION_H_
