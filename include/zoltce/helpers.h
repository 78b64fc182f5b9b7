#ifndef ZOLTCE_HELPERS_H_
#define ZOLTCE_HELPERS_H_

// Helpers for plug-ins: text of unknown encoding to UTF-8, reading files,
// feeding markup to a GLib parser, time strings, and running the external
// tools. Buffers handed out are from malloc/calloc; the caller frees them.

#include <cstddef>
#include <string>

#include <glib.h>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// Where the helpers find the system codepage, their tools and the place for
// unpacked archives. A default-constructed layout holds the appliance's fixed
// locations; tests and special set-ups pass another one.
struct ZOLTCE_EXPORT HelperLayout {
  HelperLayout();

  std::string codepageFile;     // "/etc/zoltinfo.conf", key "codepage"
  std::string sevenZip;         // TOOL_7Z
  std::string pdftotext;        // TOOL_PDFTOTEXT
  std::string tempDirTemplate;  // "/tmp/zolt_ce.XXXXXX", for mkdtemp
};

// A file is decoded only up to this many bytes.
constexpr unsigned int kMaxDecodedFileBytes = 10485760;

// GetPDFContent keeps at most this much text (whole lines), so that a hostile
// PDF cannot make the process hold gigabytes of output.
constexpr std::size_t kMaxPdfTextBytes = std::size_t{64} << 20;

// ---- Text decoding ----------------------------------------------------------

// `len` bytes of `buf`, of unknown encoding, as UTF-8 in `out`. Tries in turn:
// "UTF-16" when the buffer begins with a UTF-16 byte-order mark, else the
// character set that Enca detects (in the language of the system codepage),
// skipping invalid bytes; then, strictly, the codepage's character set (for
// "jpn" EUC-JP and then CP932), UTF-8 and UTF-16; a step whose output is no
// valid UTF-8 has failed. The text ends at its first NUL; a UTF-8 byte-order
// mark with text after it is dropped. False only when every step fails;
// `out` is then unchanged.
ZOLTCE_EXPORT bool GetUTF8FromBuffer(std::string& out, const char* buf, unsigned int len);
ZOLTCE_EXPORT bool GetUTF8FromBuffer(std::string& out, const char* buf, unsigned int len,
                                     const HelperLayout& layout);

// The first kMaxDecodedFileBytes of the file `path`, decoded as
// GetUTF8FromBuffer does.
ZOLTCE_EXPORT bool GetUTF8FromFile(std::string& out, const std::string& path);
ZOLTCE_EXPORT bool GetUTF8FromFile(std::string& out, const std::string& path, const HelperLayout& layout);

// ---- Files, markup and time -------------------------------------------------

// The first bytes of `path`, at most `maxSize`, in a new calloc buffer `*buf`
// with at least one zero byte after them; `*size` counts the bytes read (fewer
// when the file shrank meanwhile). False with error code 2 when the file
// cannot be examined (`*buf` untouched) or opened, 1 when the buffer cannot be
// allocated (`*buf` null). After a failed open `*buf` holds a buffer that the
// caller frees, as on success.
ZOLTCE_EXPORT bool GetFileContent(const std::string& path, char** buf, unsigned int* size, unsigned int maxSize);

// Decodes `path` to UTF-8 (GetUTF8FromFile) and feeds the text to `context`.
// Ending and freeing the context are the caller's.
ZOLTCE_EXPORT bool ParseXMLFromFile(const std::string& path, GMarkupParseContext* context);

// The calendar time of the local time "YYYY-MM-DD HH:MM:SS" at the start of
// `s` (anything after the seconds is ignored); daylight saving as it applies
// on that date. False, `*t` unchanged, when `s` does not start so.
ZOLTCE_EXPORT bool GetTimeFromString(long* t, const std::string& s);

// ---- External tools -----------------------------------------------------------

// Runs `path` with the null-terminated `argv` (no shell, standard input from
// /dev/null) and collects its standard output in `out`, each line up to its
// first NUL byte. Reading stops before the line that would take `out` past
// `maxBytes` (default: the longest string); the program then sees a closed
// pipe. True whenever the program could be started, whatever its exit status;
// the child is reaped before the call returns, also when it throws. `argc` is
// not used.
ZOLTCE_EXPORT bool GetPopenResult(const char* path, char* const* argv, int argc, std::string& out);
ZOLTCE_EXPORT bool GetPopenResult(const char* path, char* const* argv, int argc, std::string& out,
                                  std::size_t maxBytes);

// Frees the first `n` entries of `argv` that are not null and nulls them; the
// array itself stays.
ZOLTCE_EXPORT void FreeArgv(char** argv, int n);

// Unpacks `archive` with 7z into a new directory made from the template,
// whose path goes into `dir` as soon as it exists. `archive` is one file
// name, never an option or a wildcard pattern. 7z keeps every entry inside
// it: "../" and absolute names are made relative, links that point out are
// rewritten or dropped. False with error code 2 when the directory cannot be
// made or 7z fails (also when it refused such entries); the directory then
// stays for the caller to remove, as on success.
ZOLTCE_EXPORT bool ExtractToTempDir(const std::string& archive, std::string& dir);
ZOLTCE_EXPORT bool ExtractToTempDir(const std::string& archive, std::string& dir, const HelperLayout& layout);

// The text of a PDF file as pdftotext writes it, at most kMaxPdfTextBytes.
// True whenever pdftotext could be started, also when it wrote nothing.
ZOLTCE_EXPORT bool GetPDFContent(const std::string& pdf, std::string& text);
ZOLTCE_EXPORT bool GetPDFContent(const std::string& pdf, std::string& text, const HelperLayout& layout);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_HELPERS_H_
