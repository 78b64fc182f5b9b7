#ifndef ZOLTCE_DAEMON_CONTENT_TYPE_H_
#define ZOLTCE_DAEMON_CONTENT_TYPE_H_

// The MIME type of every regular file, sniffed from its content, with the
// types it is a subclass of; and the route of a file whose name says
// nothing (no extension, or one no format claims) to the plug-in that reads
// its type. Shared by the command, which parses in-process, and the
// workers of the daemon and the scan.
//
// The sniffer is libmagic, told to read only the first kSniffBytes of a
// file (its own default is 7 MiB): enough for every magic test that decides
// a type we route, and a file of gigabytes (sparse, all NUL) costs what its
// head costs; of an ELF file it also reads the program and section headers,
// within libmagic's own limits on their number. The
// parents come from the shared MIME database (/usr/share/mime/subclasses,
// aliases), with its two implicit rules: every text/* is a text/plain, and
// every type but inode/* an application/octet-stream.

#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "zoltce/parser.h"

namespace zoltce {

// Prefix of a file that the sniffer reads.
constexpr std::size_t kSniffBytes = 256 * 1024;

// The type of the regular file open at `fd`, as `file --mime-type` names
// it (which also looks at the file's mode); "application/octet-stream" when
// libmagic cannot tell.
std::string SniffDescriptor(int fd);

// `type`, its canonical name when it is an alias, then each type it is a
// subclass of, nearest first.
std::vector<std::string> ContentTypeTree(const std::string& type);

// Loads the sniffer and the shared MIME database for the calling thread and
// sniffs a text once, the first text costing a fresh sniffer some ms: a
// process forked from this thread afterwards (a worker) starts warm, its
// first text as cheap as its next ones. Once per thread; later calls do
// nothing.
void WarmUpSniffer();

// A file opened once for sniffing and kept open, so that a change before
// the end of its parse shows.
class SniffedFile {
 public:
  // By name, following links as a plug-in would; only a regular file is
  // opened (never a FIFO or a device, which could block or act on open).
  static SniffedFile ByName(const std::string& path);
  // Through a descriptor already opened (also O_PATH), never by name again.
  static SniffedFile ByDescriptor(int fd);
  ~SniffedFile();
  SniffedFile(SniffedFile&& other) noexcept;
  SniffedFile(const SniffedFile&) = delete;
  SniffedFile& operator=(const SniffedFile&) = delete;
  SniffedFile& operator=(SniffedFile&&) = delete;

  bool regular() const { return fd_ >= 0; }
  // There, and neither a regular file nor a directory.
  bool special() const { return mode_ != 0 && !S_ISREG(mode_) && !S_ISDIR(mode_); }
  const std::string& type() const { return type_; }
  // Whether the file is no longer what was sniffed: written, or (opened by
  // name) another file at the name.
  bool Changed() const;

 private:
  SniffedFile(int fd, std::string name, mode_t mode);

  int fd_ = -1;
  mode_t mode_ = 0;  // 0: not there
  std::string name_;  // empty when opened through a descriptor
  struct stat sniffed_{};
  std::string type_;
};

// The "mime" members of the format configuration: a MIME type, or a media
// type prefix such as "text/", to the extension whose plug-in reads it.
// Read from the same files as the engine's, in the same order; a later
// file's entry wins.
class ContentTypeRoute {
 public:
  explicit ContentTypeRoute(const ZOLT::CONTENT_EXTRACT::Layout& layout);

  // The options to parse `path` with: `cfg` itself when the caller chose
  // an extension ("ext"), the file's own extension is configured, or no
  // configured extension reads its type; else `cfg` with that extension.
  // A configured pair of last extensions ("ps.gz") comes before the last
  // one alone.
  // A file that is neither regular nor a directory gets only its common
  // fields, so that no plug-in waits on a FIFO.
  Json::Value OptionsFor(const ZOLT::CONTENT_EXTRACT::Parser& parser, const std::string& path,
                         const Json::Value& cfg, const SniffedFile& file) const;

  // The configured extension that reads a type of `tree`; "" for none.
  std::string ExtensionFor(const ZOLT::CONTENT_EXTRACT::Parser& parser, const std::vector<std::string>& tree) const;

 private:
  void Load(const std::string& confFile);

  std::map<std::string, std::string> types_;     // "application/pdf" -> "pdf"
  std::map<std::string, std::string> prefixes_;  // "text/" -> "txt"
};

// Adds "ZOLTMDContentType" and "ZOLTMDContentTypeTree" to the answer for a
// regular file, keeping a type the plug-in set. False, with `out` emptied
// and `error` set, when the file changed since it was sniffed.
bool AddContentType(Json::Value& out, const SniffedFile& file, std::string& error);

// The engine's parse flow with the content type and its route.
class TypedParser {
 public:
  explicit TypedParser(ZOLT::CONTENT_EXTRACT::Parser& parser);

  // What Parser::Parse gives, plus the content type; false with `error`
  // set when the file changed under the parse.
  bool Parse(Json::Value& out, const std::string& path, const Json::Value& cfg, std::string& error);

 private:
  ZOLT::CONTENT_EXTRACT::Parser& parser_;
  ContentTypeRoute route_;
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_CONTENT_TYPE_H_
