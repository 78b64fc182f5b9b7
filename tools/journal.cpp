#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "zoltce/json.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const char kHeader[] = "zoltce scan journal 1";
// A file in progress at this many deaths of the scan is taken for the cause.
constexpr int kDeathsBeforeSkip = 2;

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool EndsWithNewline(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return true;
  in.seekg(-1, std::ios::end);
  return in.get() == '\n';
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

std::uint64_t Journal::Key(const std::string& path) { return std::hash<std::string>()(path); }

bool Journal::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // a new journal
  std::string line;
  if (!std::getline(in, line)) return true;  // empty: as new
  if (line != kHeader) {
    error = path + " is not a scan journal";
    return false;
  }
  // Per file, the starts that were neither finished nor given back.
  std::map<std::string, int> open;
  while (std::getline(in, line)) {
    Json::Value name;
    // A last line cut short by a crash is ignored.
    if (line.size() < 3 || !CE::fromString(name, line.substr(1)) || !name.isString()) continue;
    const std::string file = name.asString();
    switch (line[0]) {
      case '+': ++open[file]; break;
      case '=': done_.insert(Key(file)); open.erase(file); break;
      case '-':
        if (--open[file] <= 0) open.erase(file);
        break;
      default: break;
    }
  }
  for (const auto& entry : open) {
    if (entry.second >= kDeathsBeforeSkip) unfinished_.push_back(entry.first);
  }
  return true;
}

bool Journal::Open(const std::string& path, std::string& error) {
  if (!Load(path, error)) return false;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const off_t size = lseek(fd_, 0, SEEK_END);
  // A new journal gets its header; one whose last line a crash cut short
  // gets that line ended, so that the next event stands on a line of its own.
  std::string start = size == 0 ? std::string(kHeader) + "\n" : std::string();
  if (size > 0 && !EndsWithNewline(path)) start = "\n";
  if (!start.empty() && !WriteAll(fd_, start)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Journal::IsDone(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_.count(Key(path)) != 0;
}

bool Journal::Done(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.insert(Key(path));
  }
  return Append('=', path);
}

bool Journal::Append(char event, const std::string& path) {
  if (fd_ < 0) return true;
  const std::string line = event + CE::toString(Json::Value(path)) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteAll(fd_, line);
}

}  // namespace zoltce_tool
