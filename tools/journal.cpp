#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "private_file.h"
#include "zoltce/json.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const char kHeader[] = "zoltce scan journal 2";
// Without output records and offsets: read as if every line went to
// standard output.
const char kFirstHeader[] = "zoltce scan journal 1";
// A file in progress at this many deaths of the scan is taken for the cause.
constexpr int kDeathsBeforeSkip = 2;

std::string ScanOf(const std::string& shard) { return shard.empty() ? "the whole scan" : "shard " + shard; }

// The JSON string at the start of `text`, as a path; false when it is not
// one (a line cut short by a crash).
bool ParsePath(const std::string& text, std::string& path) {
  Json::Value name;
  if (!CE::fromString(name, text) || !name.isString()) return false;
  path = name.asString();
  return true;
}

// `=offset "path"` or `="path"`.
bool ParseDone(const std::string& text, std::int64_t& offset, std::string& path) {
  offset = Journal::kNoOffset;
  if (!text.empty() && text[0] == '"') return ParsePath(text, path);
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  const auto parsed = std::from_chars(text.data(), text.data() + space, offset);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + space && offset >= 0 &&
         ParsePath(text.substr(space + 1), path);
}

// `path` as a JSON string, made without the JSON writer since it comes
// twice for every file. Bytes above ASCII stay as they are, so that any
// name reads back byte for byte.
std::string Quoted(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// `{"output": path, "device": n, "inode": n, "born": [s, ns], "size": n}`.
bool ParseOutput(const std::string& text, std::string& path, FileIdentity& output, std::int64_t& size) {
  Json::Value parsed;
  if (!CE::fromString(parsed, text) || !parsed.isObject()) return false;
  const Json::Value& record = parsed;
  const Json::Value& born = record["born"];
  if (!record["output"].isString() || !record["device"].isUInt64() || !record["inode"].isUInt64() || !record["size"].isInt64() || !born.isArray() ||
      born.size() != 2 || !born[0].isInt64() || !born[1].isUInt()) {
    return false;
  }
  path = record["output"].asString();
  output.device = record["device"].asUInt64();
  output.inode = record["inode"].asUInt64();
  output.bornSeconds = born[0].asInt64();
  output.bornNanoseconds = born[1].asUInt();
  size = record["size"].asInt64();
  return true;
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

std::uint64_t Journal::Key(const std::string& path) { return std::hash<std::string>()(path); }

bool Journal::Load(const std::string& path, const std::string& shard, std::string& error) {
  path_ = path;
  shard_ = shard;
  fd_ = OpenPrivateFile(path, error);
  if (fd_ < 0) return error.empty();  // a new journal
  if (!Lock(error)) return false;
  const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  FILE* in = copy < 0 ? nullptr : fdopen(copy, "r");
  if (in == nullptr) {
    error = path + ": " + std::strerror(errno);
    if (copy >= 0) close(copy);
    return false;
  }
  std::map<std::string, int> inHand;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  bool first = true;
  for (ssize_t n; (n = getline(&buffer, &capacity, in)) > 0;) {
    size_ += n;
    endsInLine_ = buffer[n - 1] != '\n';
    std::string line(buffer, static_cast<std::size_t>(n) - (endsInLine_ ? 0 : 1));
    if (first && line != kHeader && line != kFirstHeader) {
      error = path + " is not a scan journal";
      break;
    }
    if (!first) Read(line, inHand);
    first = false;
  }
  const bool readError = ferror(in) != 0;
  std::free(buffer);
  std::fclose(in);
  if (readError && error.empty()) error = path + ": " + std::strerror(errno);
  for (const auto& entry : inHand) {
    if (entry.second >= kDeathsBeforeSkip) unfinished_.push_back(entry.first);
  }
  if (error.empty() && size_ > 0 && recordedShard_ != shard_) {
    error = path + ": the journal of " + ScanOf(recordedShard_) + ", not of " + ScanOf(shard_) +
            "; refused: each shard keeps a journal of its own";
  }
  return error.empty();
}

bool Journal::Lock(std::string& error) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // Held by this open of the file: released when it is closed, or the scan
  // dies.
  if (fcntl(fd_, F_OFD_SETLK, &whole) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) return true;  // a file system without locks: the journal works unguarded
  error = path_ + ": in use by another scan; refused";
  return false;
}

void Journal::Read(const std::string& line, std::map<std::string, int>& inHand) {
  if (line.size() < 3) return;
  const std::string rest = line.substr(1);
  std::string file;
  std::int64_t offset = kNoOffset;
  switch (line[0]) {
    case '+':
      if (ParsePath(rest, file)) ++inHand[file];
      break;
    case '-':
      if (ParsePath(rest, file) && --inHand[file] <= 0) inHand.erase(file);
      break;
    case '=':
      if (!ParseDone(rest, offset, file)) break;
      MarkDone(file, offset);
      inHand.erase(file);
      break;
    case '@':
      if (!ParseOutput(rest, outputPath_, output_, offset)) break;
      outputKnown_ = true;
      Forget(offset);
      break;
    case '%':
      recordedShard_ = rest;
      break;
    default:
      break;
  }
}

void Journal::Forget(std::int64_t beyond) {
  for (auto it = done_.begin(); it != done_.end();) {
    it = it->second > beyond ? done_.erase(it) : std::next(it);
  }
}

bool Journal::WroteTo(const FileIdentity& output) const { return outputKnown_ && output_ == output; }

std::int64_t Journal::DoneLength(const FileIdentity& output, std::int64_t size) const {
  if (!WroteTo(output)) return 0;
  std::int64_t length = 0;
  for (const auto& entry : done_) {
    if (entry.second <= size && entry.second > length) length = entry.second;
  }
  return length;
}

bool Journal::Begin(const std::string& outputPath, const FileIdentity* output, std::int64_t size, std::string& error) {
  if (fd_ < 0) fd_ = CreatePrivateFile(path_, error);
  if (fd_ < 0 || !Lock(error)) return false;
  // A new journal gets its header and its shard, in one write; one whose
  // last line a crash cut short gets that line ended, so that the next
  // event stands on a line of its own.
  std::string start = size_ == 0 ? std::string(kHeader) + "\n" + (shard_.empty() ? "" : "%" + shard_ + "\n")
                      : endsInLine_ ? "\n"
                                    : "";
  if (output != nullptr) {
    Json::Value record(Json::objectValue);
    record["output"] = outputPath;
    record["device"] = static_cast<Json::UInt64>(output->device);
    record["inode"] = static_cast<Json::UInt64>(output->inode);
    record["born"].append(static_cast<Json::Int64>(output->bornSeconds));
    record["born"].append(output->bornNanoseconds);
    record["size"] = static_cast<Json::Int64>(size);
    start += "@" + CE::toString(record) + "\n";
    Forget(size);
  }
  if (!WriteAll(fd_, start)) {
    error = path_ + ": " + std::strerror(errno);
    return false;
  }
  size_ += static_cast<std::int64_t>(start.size());
  return true;
}

bool Journal::IsDone(const std::string& path) {
  const std::uint64_t key = Key(path);
  std::lock_guard<std::mutex> lock(doneMutex_);
  return done_.count(key) != 0;
}

void Journal::MarkDone(const std::string& path, std::int64_t offset) {
  const std::uint64_t key = Key(path);
  std::lock_guard<std::mutex> lock(doneMutex_);
  done_[key] = offset;
}

bool Journal::Append(char event, std::int64_t offset, const std::string& path) {
  if (fd_ < 0) return true;
  if (!failure_.empty()) return false;
  std::string line(1, event);
  if (offset != kNoOffset) line += std::to_string(offset) + " ";
  line += Quoted(path) + "\n";
  if (WriteAll(fd_, line)) {
    size_ += static_cast<std::int64_t>(line.size());
    return true;
  }
  failure_ = "cannot write the journal " + path_ + ": " + std::strerror(errno);
  // Part of the event may have reached the file: cut off, so that the next
  // run reads whole events only.
  const int ignored = ftruncate(fd_, size_);
  static_cast<void>(ignored);
  return false;
}

}  // namespace zoltce_tool
