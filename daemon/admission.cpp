/*
 * Holds connections to two limits, with the counts kept under one mutex: a total, at which
 * listening is switched off until a connection leaves, and a number served per user. A connection
 * passes Accepting and Accepted, then Enter. One that has to wait stays counted as waiting until
 * TakeTurn turns it into a served one, and Leave takes a served one out.
 */
#include "admission.h"

#include <utility>

namespace zoltce {

Admission::Admission(unsigned perUser, unsigned total, std::function<void(bool)> listen)
    : perUser_(perUser), total_(total), listen_(std::move(listen)) {}

// Runs with mutex_ held, so the callback must not call a method here that locks.
void Admission::Listen(bool listen) {
  if (listen == listening_) return;
  listen_(listen);
  listening_ = listen;
}

void Admission::Accepting() { ++accepting_; }

void Admission::Accepted(bool opened) {
  if (!opened) {
    --accepting_;
    return;
  }
  // Both counters move under the lock that Open takes, so its sum neither misses this connection
  // nor counts it twice.
  std::lock_guard<std::mutex> lock(mutex_);
  ++open_;
  --accepting_;
  if (open_ >= total_) Listen(false);
}

bool Admission::Enter(uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  User& user = users_[uid];
  // Behind the user's own waiting connections, whatever the number.
  if (user.waiting == 0 && user.served < perUser_) {
    ++user.served;
    return true;
  }
  ++user.waiting;
  return false;
}

bool Admission::TakeTurn(uid_t uid, bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  User& user = users_[uid];
  if (!force && user.served >= perUser_) return false;
  ++user.served;
  --user.waiting;
  return true;
}

bool Admission::Leave(uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
  if (!stopping_ && open_ < total_) Listen(true);
  const auto user = users_.find(uid);
  --user->second.served;
  const bool waiting = user->second.waiting > 0;
  // Keeps the map from growing with each uid ever seen.
  if (user->second.served == 0 && !waiting) users_.erase(user);
  return waiting || stopping_;
}

void Admission::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  Listen(false);
}

bool Admission::Full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_ >= total_;
}

unsigned Admission::Open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_ + accepting_;
}

}  // namespace zoltce
