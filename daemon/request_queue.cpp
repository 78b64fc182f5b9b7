/*
 * Shares the slots between users: each uid has a line of waiting jobs, a count of its jobs in
 * slots and the number of its last turn. A mutex guards the lines, while an eventfd counts the
 * waiting jobs and wakes whoever polls it. Each successful Take or TakeDirect must be matched by
 * one Finished or PutBack, or the user's count stays too high and its later jobs are passed over.
 */
#include "request_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include "common/log.h"

namespace zoltce {

namespace {
constexpr char kLogUnit[] = "daemon";
}  // namespace

RequestQueue::RequestQueue() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
  if (event_ < 0) ZOLT_LOG("eventfd failed, %m");
}

RequestQueue::~RequestQueue() {
  if (event_ >= 0) close(event_);
}

// `connection` is declared before `body`, so it is set first; `from` is already empty when the
// body is taken.
Job::Job(std::unique_ptr<Connection> from) : connection(std::move(from)), body(connection->reader.TakeBody()) {}

void RequestQueue::Put(Job job) { Append(std::move(job), false); }

void RequestQueue::PutBack(Job job) {
  const uid_t uid = job.uid();
  // Appending before Finished keeps the line from being erased, and with it the user's last turn.
  // The uid is read first because the move empties `job`.
  Append(std::move(job), true);
  Finished(uid);
}

void RequestQueue::Append(Job job, bool atFront) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Line& line = lines_[job.uid()];
    if (atFront) {
      line.jobs.push_front(std::move(job));
    } else {
      line.jobs.push_back(std::move(job));
    }
    ++waiting_;
  }
  // Written only after the job is in its line, so a reader of the unit finds it there.
  const std::uint64_t one = 1;
  if (write(event_, &one, sizeof one) < 0) ZOLT_LOG("Cannot announce a request, %m");
}

std::map<uid_t, RequestQueue::Line>::iterator RequestQueue::NextLine() {
  auto best = lines_.end();
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    if (it->second.jobs.empty()) continue;
    // Compares slots first, then the last turn: 1 slot and turn 9 beats 2 slots and turn 3. On a
    // full tie the lower uid stays.
    if (best == lines_.end() || std::tie(it->second.inSlots, it->second.lastServed) <
                                    std::tie(best->second.inSlots, best->second.lastServed)) {
      best = it;
    }
  }
  return best;
}

bool RequestQueue::Take(Job& job) {
  std::uint64_t unit;
  // Each job put has its unit: whoever reads one finds a job.
  if (read(event_, &unit, sizeof unit) < 0) {
    if (errno != EAGAIN) ZOLT_LOG("Cannot take a request, %m");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = NextLine()->second;
  job = std::move(line.jobs.front());
  line.jobs.pop_front();
  --waiting_;
  Serve(line);
  return true;
}

bool RequestQueue::TakeDirect(uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_ > 0) return false;
  Serve(lines_[uid]);
  return true;
}

void RequestQueue::Serve(Line& line) {
  ++line.inSlots;
  line.lastServed = ++served_;
}

void RequestQueue::Finished(uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = lines_.find(uid);
  if (it == lines_.end()) return;
  --it->second.inSlots;
  // A user with nothing in hand starts afresh next time.
  if (it->second.inSlots == 0 && it->second.jobs.empty()) lines_.erase(it);
}

}  // namespace zoltce
