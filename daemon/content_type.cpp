/*
 * Finds the MIME type of a regular file from its bytes, chooses the extension to parse it by, and
 * adds the type and its parents to the answer. TypedParser::Parse leads through it: a SniffedFile
 * is opened and sniffed, ContentTypeRoute derives the options, the engine parses, and
 * AddContentType compares the file with its sniffed state before it writes the type. The
 * descriptor stays open across the parse for that comparison. The libmagic cookie is kept per
 * thread, the MIME tables once per process.
 */
#include "content_type.h"

#include <dirent.h>
#include <fcntl.h>
#include <magic.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "common/log.h"
#include "outcome.h"
#include "zoltce/common.h"
#include "zoltce/json.h"
#include "zoltce/utils.h"

namespace zoltce {
namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;

constexpr char kLogUnit[] = "content_type";
constexpr char kMimeDir[] = "/usr/share/mime/";
constexpr char kRouteKey[] = "mime";
constexpr char kUnknownType[] = "application/octet-stream";
// What `file --mime-type` calls an empty file.
constexpr char kEmptyType[] = "inode/x-empty";
// Lists in the catalogue's string fields are joined so (as authors, keywords).
constexpr char kListSeparator[] = ", ";

struct MagicCloser {
  void operator()(magic_set* cookie) const { magic_close(cookie); }
};

// One cookie per thread, its database loaded at the first file: a cookie is
// not safe across threads.
magic_t Magic() {
  thread_local std::unique_ptr<magic_set, MagicCloser> cookie;
  thread_local bool tried = false;
  if (!tried) {
    // Set before the attempt, so that a failed load is not repeated for each file: the thread
    // keeps a null cookie, and SniffDescriptor then answers kUnknownType.
    tried = true;
    cookie.reset(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
    const std::size_t bytes = kSniffBytes;
    if (cookie && (magic_load(cookie.get(), nullptr) != 0 ||
                   magic_setparam(cookie.get(), MAGIC_PARAM_BYTES_MAX, &bytes) != 0)) {
      ZOLT_LOG("Cannot load the magic database: %s", magic_error(cookie.get()));
      // Only after the log line, since the text of magic_error belongs to the cookie.
      cookie.reset();
    }
  }
  return cookie.get();
}

// The shared MIME database's "name value" lines, read once.
using PairLines = std::multimap<std::string, std::string>;

// Keys may repeat, as a type can have several parents. A file that cannot be opened gives an empty
// table, so that types simply have no aliases or parents from it.
PairLines ReadPairs(const std::string& file) {
  PairLines pairs;
  std::ifstream in(kMimeDir + file);
  std::string key, value;
  while (in >> key >> value) pairs.emplace(key, value);
  return pairs;
}

const PairLines& Parents() {
  static const PairLines parents = ReadPairs("subclasses");
  return parents;
}

std::string Canonical(const std::string& type) {
  static const PairLines aliases = ReadPairs("aliases");
  const auto found = aliases.find(type);
  return found == aliases.end() ? type : found->second;
}

// The slash is kept: "text/html" gives "text/". Without a slash, npos + 1 wraps to 0 and the
// result is empty.
std::string MediaOf(const std::string& type) { return type.substr(0, type.find('/') + 1); }

void AddOnce(std::vector<std::string>& tree, const std::string& type) {
  for (const std::string& known : tree) {
    if (known == type) return;
  }
  tree.push_back(type);
}

// Device and inode tell a file put in the other's place. The change time also shows a rewrite of
// the same size whose modification time was set back.
bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : kListSeparator) + item;
  return joined;
}

}  // namespace

std::string SniffDescriptor(int fd) {
  const magic_t cookie = Magic();
  const char* type = cookie == nullptr ? nullptr : magic_descriptor(cookie, fd);
  return type == nullptr ? kUnknownType : type;
}

void WarmUpSniffer() {
  thread_local bool warm = false;
  if (warm) return;
  warm = true;
  static const char kText[] = "Some words on a line.\n";
  const magic_t cookie = Magic();
  // The terminating NUL is left out, so that the sample is plain text to libmagic.
  if (cookie != nullptr) magic_buffer(cookie, kText, sizeof kText - 1);
  // Called for its side effect: it fills the static alias and parent tables.
  ContentTypeTree(kUnknownType);
}

std::vector<std::string> ContentTypeTree(const std::string& type) {
  std::vector<std::string> tree = {type};
  AddOnce(tree, Canonical(type));
  // The list grows while it is walked, hence the index and the fresh size. Parents go to the end,
  // which puts nearer types first: with the lines "a/x a/y" and "a/y a/z", a/x gives a/x, a/y,
  // a/z. AddOnce ends the walk even if the table holds a cycle.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto parents = Parents().equal_range(tree[i]);
    for (auto parent = parents.first; parent != parents.second; ++parent) AddOnce(tree, Canonical(parent->second));
  }
  // The general types come last because ExtensionFor takes the first match; earlier, they would
  // win over a more specific parent.
  if (MediaOf(type) == "text/") AddOnce(tree, "text/plain");
  if (MediaOf(type) != "inode/") AddOnce(tree, kUnknownType);
  return tree;
}

// ---- SniffedFile -------------------------------------------------------------

SniffedFile::SniffedFile(int fd, std::string name, mode_t mode) : fd_(fd), mode_(mode), name_(std::move(name)) {
  if (fd_ < 0) return;
  // Looks again at what was really opened, as the name may have come to mean something else since
  // the caller's stat. The state is recorded before the content is read, so a write during
  // sniffing shows in Changed.
  if (fstat(fd_, &sniffed_) != 0 || !S_ISREG(sniffed_.st_mode)) {
    close(fd_);
    fd_ = -1;
    return;
  }
  type_ = sniffed_.st_size == 0 ? kEmptyType : SniffDescriptor(fd_);
}

SniffedFile SniffedFile::ByName(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return SniffedFile(-1, path, 0);
  // Should the name become a FIFO after the stat, O_NONBLOCK keeps the open from waiting for a
  // writer.
  const int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  return SniffedFile(fd, path, st.st_mode);
}

SniffedFile SniffedFile::ByDescriptor(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return SniffedFile(-1, "", 0);
  // An O_PATH descriptor cannot be read; its /proc link opens the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // This is a new descriptor, owned by the result; the caller's own is neither kept nor closed.
  const int readable = S_ISREG(st.st_mode) ? open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  return SniffedFile(readable, "", st.st_mode);
}

SniffedFile::SniffedFile(SniffedFile&& other) noexcept
    : fd_(other.fd_), mode_(other.mode_), name_(std::move(other.name_)), sniffed_(other.sniffed_),
      type_(std::move(other.type_)) {
  // Leaves the descriptor with one owner: the destructor of the moved-from object closes nothing.
  other.fd_ = -1;
}

SniffedFile::~SniffedFile() {
  if (fd_ >= 0) close(fd_);
}

// Meant for a regular file; without a descriptor fstat fails and the answer is true.
bool SniffedFile::Changed() const {
  struct stat now;
  if (fstat(fd_, &now) != 0 || !SameState(now, sniffed_)) return true;
  // After a rename over the name, the descriptor still shows the old, unchanged file, so the name
  // is looked up too. A name that is gone counts as changed.
  return !name_.empty() && (stat(name_.c_str(), &now) != 0 || !SameState(now, sniffed_));
}

namespace {

// "ps.gz" of "report.ps.gz": the last two extensions, lower-cased, where the
// name has two; a compressed format is configured by both (".ps.gz" is
// PostScript, ".gz" alone an archive).
std::string CompoundExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t last = name.rfind('.');
  // A dot at index 0 marks a hidden file, not an extension. So ".ps.gz" gives "", as do
  // "report.gz", with one extension, and "a..gz", whose middle part is empty.
  if (last == std::string::npos || last == 0) return "";
  const std::size_t before = name.rfind('.', last - 1);
  if (before == std::string::npos || before == 0 || before + 1 == last) return "";
  return CE::ToLowerCase(name.substr(before + 1));
}

}  // namespace

// ---- ContentTypeRoute --------------------------------------------------------

ContentTypeRoute::ContentTypeRoute(const CE::Layout& layout) {
  Load(layout.defaultsConf);
  // The engine's order: the listing's, regular files and links only.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(layout.extensionConfDir.c_str()), closedir);
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_type == DT_REG || entry->d_type == DT_LNK) Load(layout.extensionConfDir + entry->d_name);
  }
}

void ContentTypeRoute::Load(const std::string& confFile) {
  Json::Value conf;
  // A file that cannot be read or lacks the member is passed over silently; only a malformed
  // member is logged, and a malformed entry does not cost the file its other entries.
  if (!CE::fromFile(conf, confFile) || !conf.isObject() || !conf.isMember(kRouteKey)) return;
  const Json::Value& route = conf[kRouteKey];
  if (!route.isObject()) {
    ZOLT_LOG("Malformed %s in %s: not an object", kRouteKey, confFile.c_str());
    return;
  }
  for (const std::string& type : route.getMemberNames()) {
    if (!route[type].isString()) {
      ZOLT_LOG("Malformed %s entry in %s: %s", kRouteKey, confFile.c_str(), type.c_str());
      continue;
    }
    (type.back() == '/' ? prefixes_ : types_)[type] = route[type].asString();
  }
}

std::string ContentTypeRoute::ExtensionFor(const CE::Parser& parser, const std::vector<std::string>& tree) const {
  // The nearest type of the tree that a configured extension reads, before
  // any media type prefix.
  for (const auto* table : {&types_, &prefixes_}) {
    // The whole tree is tried against the exact types first. For text/html, then text/plain, an
    // exact entry for text/plain wins over a "text/" prefix, though the prefix already fits
    // text/html.
    for (const std::string& type : tree) {
      const auto found = table->find(table == &types_ ? type : MediaOf(type));
      // An entry whose extension has no format is skipped, and the search goes on to the farther
      // types.
      if (found != table->end() && parser.formats.count(found->second) != 0) return found->second;
    }
  }
  return "";
}

Json::Value ContentTypeRoute::OptionsFor(const CE::Parser& parser, const std::string& path, const Json::Value& cfg,
                                         const SniffedFile& file) const {
  Json::Value options = cfg.isObject() ? cfg : Json::Value(Json::objectValue);
  if (file.special()) {
    options[CE::OPT_KEY_TYPE] = Json::Value(Json::objectValue);  // no type wanted in detail
    return options;
  }
  const bool chosen = cfg.isObject() && cfg.isMember(CE::OPT_KEY_EXT);
  if (chosen) return cfg;
  const std::string compound = CompoundExtension(path);
  if (!compound.empty() && parser.formats.count(compound) != 0) {
    options[CE::OPT_KEY_EXT] = compound;
    return options;
  }
  // Special files have returned above, so a file that is not regular here is a directory, missing
  // or could not be opened, and has no sniffed type to route by.
  if (!file.regular() || parser.formats.count(CE::GetFileExtension(path, cfg)) != 0) return cfg;
  const std::string ext = ExtensionFor(parser, ContentTypeTree(file.type()));
  if (ext.empty()) return cfg;
  options[CE::OPT_KEY_EXT] = ext;
  return options;
}

// ---- Answer --------------------------------------------------------------------

bool AddContentType(Json::Value& out, const SniffedFile& file, std::string& error) {
  if (!file.regular() || !out.isObject()) return true;
  // Checked before a type is written: the fields may come from one state of the file and the type
  // from another, so the whole answer is dropped.
  if (file.Changed()) {
    out = Json::Value(Json::objectValue);
    error = "the file changed while it was parsed";
    return false;
  }
  if (!out[CE::MD_CONTENT_TYPE].isString()) out[CE::MD_CONTENT_TYPE] = file.type();
  if (!out[CE::MD_CONTENT_TYPE_TREE].isString()) {
    // Built from the type now in the answer, which may be the plug-in's and not the sniffed one,
    // so that the two fields agree.
    out[CE::MD_CONTENT_TYPE_TREE] = Joined(ContentTypeTree(out[CE::MD_CONTENT_TYPE].asString()));
  }
  return true;
}

// The routes are read once, here. The parser is held by reference and has to outlive this object.
TypedParser::TypedParser(CE::Parser& parser) : parser_(parser), route_(parser.layout()) {}

bool TypedParser::Parse(Json::Value& out, const std::string& path, const Json::Value& cfg, std::string& error) {
  const SniffedFile file = SniffedFile::ByName(path);
  CE::PluginStep step;
  bool parsed = false;
  {
    // The report ends with this block, while the step it points to is declared outside, where
    // DescribeParse still needs it.
    const CE::ScopedPluginStepReport report(&step);
    parsed = parser_.Parse(out, path, route_.OptionsFor(parser_, path, cfg, file));
  }
  // False from here on has two meanings: error is set for a changed file, while a failed parse
  // leaves it alone and may still return an answer with the content type.
  if (!AddContentType(out, file, error)) return false;
  if (parsed) DescribeParse(out, step, path);
  return parsed;
}

}  // namespace zoltce
