#ifndef ZOLTCE_DAEMON_SLOT_H_
#define ZOLTCE_DAEMON_SLOT_H_

// A slot: one thread with one IsolatedParser. An idle slot waits for a new
// client or a job from the queue; a new client is its own from accept to
// close as long as nothing makes it wait (the request is there in full,
// the socket takes the answer at once), so that a request costs no hand-
// over between threads. Anything that would make it wait goes to the front
// (front.h). A slot without a fork server waits for neither.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "admission.h"
#include "connection.h"
#include "front.h"
#include "isolation.h"
#include "request_queue.h"

namespace zoltce {

// The epoll sets the idle slots wait in, one each, so that one idle slot
// is woken for each client: the listener and the queue, exclusive (the
// kernel wakes one waiting set for an event), and the end of the slots.
// The front's set listens too, after all of them: it hears of a client only
// when no slot waited for it. The listener leaves every set while the
// connections are at their total, and for good at the stop.
class SlotSets {
 public:
  SlotSets(unsigned count, int listenFd, int queueFd, int endFd, int frontSet);
  ~SlotSets();
  SlotSets(const SlotSets&) = delete;
  SlotSets& operator=(const SlotSets&) = delete;

  bool ok() const { return ok_; }
  // The descriptor that is ready in set `slot`; -1 on an interruption.
  int Wait(unsigned slot);
  void SetListening(bool listening);

 private:
  bool Listen(int set, bool listening);

  const int listenFd_;
  const int frontSet_;
  std::vector<int> sets_;
  bool ok_ = true;
};

// What the slots share.
struct SlotContext {
  uid_t selfUid;
  int listenFd;
  SlotSets& sets;
  RequestQueue& queue;
  Admission& admission;
  FrontInbox& front;
  const ForkServerFactory& factory;
  const std::atomic<bool>& cancelled;  // past the stop deadline
  int cancelFd;                        // readable once cancelled
  int endFd;                           // readable once the slots are to end
};

class Slot {
 public:
  Slot(const SlotContext& context, unsigned index, IsolatedParser& isolated)
      : context_(context), index_(index), isolated_(isolated) {}

  void Run();

 private:
  bool AwaitServer();
  bool StillReady();
  void AcceptClient();
  RequestReader::Status ReadAtOnce(Connection& connection);
  void ServeAlone(std::unique_ptr<Connection> connection);
  void TakeJob();
  void Serve(Job job);
  std::string AnswerFor(const Job& job);
  void Finish(std::unique_ptr<Connection> connection, AnswerFrame frame);

  const SlotContext& context_;
  const unsigned index_;  // of its epoll set
  IsolatedParser& isolated_;
  bool ready_ = false;  // the fork server answered when last asked
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_SLOT_H_
