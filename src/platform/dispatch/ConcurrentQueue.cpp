/*
 * Runs a concurrent queue's work on the shared worker pool, one pool job per item, with the queue
 * pushed on the QueueStack while the item runs so that `Queue::current()` finds it. A non-global
 * queue counts suspends under its mutex: `async` work arriving meanwhile is kept in order and
 * submitted when the count returns to zero, and `sync` waits for that moment. Global queues skip
 * the mutex and ignore suspension.
 */
#include "platform/dispatch/ConcurrentQueue.h"

#include "platform/dispatch/QueueStack.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Assert.h"

namespace platform::dispatch {

ConcurrentQueue::ConcurrentQueue(Tag, std::string label, Priority priority, bool global)
    : Queue(Kind::Concurrent, std::move(label)), priority_(priority), global_(global) {}

void ConcurrentQueue::async(Work work) {
  if (!global_) {
    MutexLock lock(mutex_);
    if (suspendCount_ > 0) {
      held_.push_back(std::move(work));
      return;
    }
  }
  submit(std::move(work));
}

void ConcurrentQueue::submit(Work work) {
  // The job holds a reference to the queue, so the queue lives until its work has run.
  auto self = shared_from_this();
  WorkerPool::shared().submit(priority_, [self, work = std::move(work)] {
    QueueStack::Frame frame(self.get());
    work();
  });
}

void ConcurrentQueue::sync(const Work& work) {
  if (!global_) {
    MutexLock lock(mutex_);
    if (suspendCount_ > 0) {
      // The wait for a resume is marked as blocking to the pool while this thread sleeps.
      WorkerPool::BlockingScope blocking;
      resumed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return suspendCount_ == 0; });
    }
  }
  // `sync` runs the work on the caller's thread.
  QueueStack::Frame frame(this);
  work();
}

void ConcurrentQueue::suspend() {
  if (global_) return;
  MutexLock lock(mutex_);
  ++suspendCount_;
}

void ConcurrentQueue::resume() {
  if (global_) return;
  std::deque<Work> released;
  {
    MutexLock lock(mutex_);
    if (suspendCount_ <= 0) {
      throw AssertionFailure("dispatch: resume of the queue \"" + label() +
                             "\" without a matching suspend");
    }
    // Nested suspends: only the resume that brings the count to zero releases the held work.
    if (--suspendCount_ > 0) return;
    released.swap(held_);
    resumed_.notify_all();
  }
  // Submitted outside the lock, in the order it was queued.
  for (auto& work : released) submit(std::move(work));
}

}  // namespace platform::dispatch
