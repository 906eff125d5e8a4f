#pragma once
// SerialQueue: a strand over the worker pool. At most one thread runs its work at a time, in the
// order it was queued. The queue is "owned" while a drain job is scheduled or running, or while
// a `sync` caller holds it; only the owner runs its work.
//
// `sync` on an idle queue takes ownership at once and runs on the caller's thread. Otherwise the
// caller leaves a ticket in the FIFO; when the drainer reaches it, ownership passes to the
// caller, which runs its work inline and then hands the queue back to the pool.
//
// Lock order: the queue's mutex is taken before the pool's (a drain job is submitted under it), and
// no work runs under it.

#include <atomic>
#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RingQueue.h"
#include "platform/foundation/Mutex.h"

namespace platform::dispatch {

class SerialQueue : public Queue {
 public:
  SerialQueue(Tag, std::string label);

  void async(Work work) override EXCLUDES(mutex_);
  // `async`, except that a queue with nothing queued or running runs `work`, and what it
  // queues, on the calling thread before returning (a worker already awake for it need not wake
  // another). A busy or suspended queue queues the work as `async` does.
  void asyncOnCaller(Work work) EXCLUDES(mutex_);
  // The two passes of a poller's batch (see PollBatch). `runFirstAndHold` runs `work` on the
  // calling thread as the queue's drainer when the queue is idle, as asyncOnCaller would, but
  // stops after it: what it queued here is moved to the end of `rest` and the queue stays owned,
  // so nothing else runs on it until `finishHeld` runs `rest` and then the queue's FIFO, on this
  // thread or any other, and releases it. False when the queue was busy or suspended: the work
  // was queued as asyncOnCaller queues it, and there is nothing to finish.
  bool runFirstAndHold(Work work, std::vector<Work>& rest) EXCLUDES(mutex_);
  void finishHeld(std::vector<Work>& rest) EXCLUDES(mutex_);
  void sync(const Work& work) override EXCLUDES(mutex_);
  void suspend() override EXCLUDES(mutex_);
  void resume() override EXCLUDES(mutex_);

 private:
  struct Ticket;
  // The ticket first: queuing and taking a small closure then touch one end of the slot only.
  struct Item {
    Ticket* ticket = nullptr;  // a waiting `sync` caller; owned by that caller's stack
    Work work;
  };

  void pushLocked(Item item) REQUIRES(mutex_);
  void popLocked() REQUIRES(mutex_);
  void scheduleLocked() REQUIRES(mutex_);
  // Runs the queue's work as its owner; `first`, when given, runs before anything queued.
  void drain(Work first = nullptr) EXCLUDES(mutex_);
  // Runs `batch` (when not empty), then the FIFO's items, as the queue's owner: true when the
  // queue is still owned at the end (the job's share is spent) and is to be released. The
  // batch's first item runs even on a suspended queue when `firstMayRunSuspended` (it was taken
  // before the suspension); the items of a batch after it stop at one.
  bool drainItems(std::vector<Work>& batch, bool firstMayRunSuspended,
                  std::shared_ptr<SerialQueue>& keepAlive) EXCLUDES(mutex_);
  void runHeld(const Work& work) EXCLUDES(mutex_);
  void release() EXCLUDES(mutex_);

  // Guarded by mutex_.
  Mutex mutex_;
  RingQueue<Item> items_ GUARDED_BY(mutex_);
  bool owned_ GUARDED_BY(mutex_) = false;
  long suspendCount_ GUARDED_BY(mutex_) = 0;
  // The queue itself while a drain job is scheduled and has not started: that job's reference.
  std::shared_ptr<SerialQueue> scheduledSelf_ GUARDED_BY(mutex_);
  // items_.size(), written under mutex_, read by the drainer without it: nothing waits in the
  // FIFO, so what the drainer queues may join its batch.
  std::atomic<std::size_t> queued_{0};
  // Written under mutex_ with suspendCount_; read without it between the items of a batch.
  std::atomic<bool> suspended_{false};
};

}  // namespace platform::dispatch
