#include "platform/dispatch/SerialQueue.h"

#include <condition_variable>

#include "platform/dispatch/QueueStack.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Assert.h"

namespace platform::dispatch {

namespace {
// Items one drain job runs before it yields its worker, so busy queues share the pool fairly.
constexpr std::size_t kDrainBatch = 64;

// The serial queue whose drain this thread runs (the innermost one), or null, and that drain's
// batch.
thread_local SerialQueue* tDraining = nullptr;
thread_local std::vector<Work>* tBatch = nullptr;

// The batches of the drains this thread runs, one per level of nesting (an item of one drain may
// run the drain of another queue on the same thread). They belong to the thread, not to the
// queues: a thousand queues each draining an item or two would otherwise each keep a block of
// their own warm, where a worker's drains all reuse the same few slots.
class DrainBatches {
 public:
  std::vector<Work>& enter() {
    if (depth_ == levels_.size()) levels_.push_back(std::make_unique<std::vector<Work>>());
    return *levels_[depth_++];
  }
  void leave() { --depth_; }

 private:
  std::vector<std::unique_ptr<std::vector<Work>>> levels_;
  std::size_t depth_ = 0;
};
thread_local DrainBatches tBatches;

// Marks the calling thread as the drainer of `queue` for its life, with a batch of this level.
class Draining {
 public:
  explicit Draining(SerialQueue* queue) : batch(tBatches.enter()) {
    tDraining = queue;
    tBatch = &batch;
  }
  // Empty after a drain that ran to its end; what an item that threw left is dropped, not run by
  // the next drain of this level, which may be another queue's.
  ~Draining() {
    batch.clear();
    tDraining = outerQueue_;
    tBatch = outerBatch_;
    tBatches.leave();
  }
  Draining(const Draining&) = delete;
  Draining& operator=(const Draining&) = delete;

  std::vector<Work>& batch;

 private:
  SerialQueue* const outerQueue_ = tDraining;
  std::vector<Work>* const outerBatch_ = tBatch;
};
}  // namespace

struct SerialQueue::Ticket {
  void grant() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    granted = true;
    cv.notify_one();
  }
  void wait() EXCLUDES(mutex) {
    WorkerPool::BlockingScope blocking;
    MutexLock lock(mutex);
    cv.wait(lock.native(), [this]() REQUIRES(mutex) { return granted; });
  }

  // Guarded by mutex.
  Mutex mutex;
  std::condition_variable cv;
  bool granted GUARDED_BY(mutex) = false;
};

SerialQueue::SerialQueue(Tag, std::string label) : Queue(Kind::Serial, std::move(label)) {}

// Work that the queue's own drainer queues, with nothing waiting in the FIFO, joins the batch
// being run: only the drainer's thread touches the batch, and anything queued before this call (by
// a thread whose call happened before it) is in the batch already or counted in queued_, which
// sends the call the locked way. A full batch takes no more: a chain of work that keeps queuing
// its next step would otherwise never leave the batch, holding its worker past the batch limit
// and growing the batch without bound.
void SerialQueue::async(Work work) {
  if (tDraining == this && tBatch->size() < kDrainBatch &&
      queued_.load(std::memory_order_acquire) == 0) {
    tBatch->push_back(std::move(work));
    return;
  }
  MutexLock lock(mutex_);
  pushLocked(Item{nullptr, std::move(work)});
  if (!owned_ && suspendCount_ == 0) scheduleLocked();
}

void SerialQueue::pushLocked(Item item) {
  items_.push_back(std::move(item));
  queued_.store(items_.size(), std::memory_order_release);
}

void SerialQueue::popLocked() {
  items_.pop_front();
  queued_.store(items_.size(), std::memory_order_release);
}

// An idle queue is taken over as a drain job would take it, so `sync` callers, suspension and the
// batch limit behave the same; the caller is then the queue's drainer until it releases it.
// The work itself starts the drain's first batch without passing through the FIFO: an idle,
// unsuspended queue has nothing queued (every step that leaves an item queued leaves the queue
// owned or suspended), so nothing can be ahead of it.
void SerialQueue::asyncOnCaller(Work work) {
  {
    MutexLock lock(mutex_);
    if (owned_ || suspendCount_ > 0) {
      pushLocked(Item{nullptr, std::move(work)});
      return;
    }
    owned_ = true;
  }
  drain(std::move(work));
}

// The queue holds itself until its drain job runs (the pool runs every job it is given), so the
// job carries a plain pointer, which std::function keeps in place: a closure holding a shared_ptr
// would cost an allocation per scheduled drain. Work running on a worker hands the drain to that
// worker, which runs it when that work returns.
void SerialQueue::scheduleLocked() {
  owned_ = true;
  scheduledSelf_ = std::static_pointer_cast<SerialQueue>(shared_from_this());
  WorkerPool::shared().handOff(Priority::Default, [this] { drain(); });
}

// Takes the work in batches under one lock, so the producers and the drainer meet on the mutex
// once per batch rather than once per item. A batch stops short of a waiting `sync` caller, and
// the items of a batch that a suspension cut short go back to the head of the queue. The batch is
// the thread's (see DrainBatches): a batch on the stack would construct and destroy all its slots
// on every drain, and most drains run an item or two.
void SerialQueue::drain(Work first) {
  // Goes last, after the frame: the queue may be held by nothing else.
  std::shared_ptr<SerialQueue> keepAlive;
  QueueStack::Frame frame(this);
  Draining draining(this);
  if (first) draining.batch.push_back(std::move(first));
  if (drainItems(draining.batch, true, keepAlive)) release();
}

bool SerialQueue::drainItems(std::vector<Work>& batch, bool firstMayRunSuspended,
                             std::shared_ptr<SerialQueue>& keepAlive) {
  std::size_t ranInThisJob = 0;
  bool given = !batch.empty();
  while (true) {
    Ticket* ticket = nullptr;
    if (given) {
      given = false;
    } else {
      MutexLock lock(mutex_);
      if (scheduledSelf_) keepAlive = std::move(scheduledSelf_);
      if (suspendCount_ > 0 || items_.empty()) {
        owned_ = false;
        return false;
      }
      while (batch.size() < kDrainBatch && !items_.empty() && !items_.front().ticket) {
        batch.push_back(std::move(items_.front().work));
        popLocked();
      }
      if (batch.empty()) {
        ticket = items_.front().ticket;
        popLocked();
      }
    }
    if (ticket) {
      ticket->grant();  // the queue now belongs to the waiting `sync` caller
      return false;
    }
    // The batch grows while it runs when its items queue more work here (async, above); each
    // item is moved out before it runs, so the vector may reallocate meanwhile.
    std::size_t ran = 0;
    while (ran < batch.size() &&
           ((ran == 0 && firstMayRunSuspended) || !suspended_.load(std::memory_order_relaxed))) {
      Work work = std::move(batch[ran++]);
      work();
    }
    // What the lock gives from here on was taken while the queue was not suspended.
    firstMayRunSuspended = true;
    if (ran < batch.size()) {
      MutexLock lock(mutex_);
      for (std::size_t i = batch.size(); i > ran; --i)
        items_.push_front(Item{nullptr, std::move(batch[i - 1])});
      queued_.store(items_.size(), std::memory_order_release);
    }
    batch.clear();
    // A full batch is the most a drain job runs while other jobs wait for a worker. Work that
    // the items just run queued here (a socket's delegate call and the requests it makes) goes
    // on in the same job: handing it back to the pool would put each step of one exchange
    // behind every other queue's work.
    ranInThisJob += ran;
    if (ranInThisJob >= kDrainBatch && WorkerPool::shared().hasWaitingJobs()) return true;
  }
}

// The first item runs as the first item of a drain; the drain stops there, still owning the
// queue, with what the item queued here handed to the caller in the order it was queued.
bool SerialQueue::runFirstAndHold(Work work, std::vector<Work>& rest) {
  {
    MutexLock lock(mutex_);
    if (owned_ || suspendCount_ > 0) {
      pushLocked(Item{nullptr, std::move(work)});
      return false;
    }
    owned_ = true;
  }
  QueueStack::Frame frame(this);
  Draining draining(this);
  std::vector<Work>& batch = draining.batch;
  batch.push_back(std::move(work));
  {
    Work first = std::move(batch.front());
    first();
  }
  for (std::size_t i = 1; i < batch.size(); ++i) rest.push_back(std::move(batch[i]));
  return true;
}

// The rest of the drain `runFirstAndHold` began. Nothing can have been queued ahead of `rest`:
// the queue was idle when its first item started, and whatever another thread queued since then
// went to the FIFO, which runs after it.
void SerialQueue::finishHeld(std::vector<Work>& rest) {
  std::shared_ptr<SerialQueue> keepAlive;
  QueueStack::Frame frame(this);
  Draining draining(this);
  for (Work& work : rest) draining.batch.push_back(std::move(work));
  rest.clear();
  if (drainItems(draining.batch, false, keepAlive)) release();
}

// Gives up ownership, or passes it on: a waiting `sync` caller at the head of the queue takes the
// queue over directly, since a drain job for it could wait behind the very pool workers that are
// blocked in such calls; other waiting work gets a new drain job.
void SerialQueue::release() {
  Ticket* next = nullptr;
  {
    MutexLock lock(mutex_);
    if (suspendCount_ > 0 || items_.empty()) {
      owned_ = false;
      return;
    }
    if (!items_.front().ticket) {
      scheduleLocked();
      return;
    }
    next = items_.front().ticket;
    popLocked();
  }
  next->grant();
}

void SerialQueue::sync(const Work& work) {
  // The text is made only when it is needed: `sync` is a hot path.
  if (QueueStack::contains(this)) {
    throw AssertionFailure("dispatch: sync onto the serial queue \"" + label() +
                           "\" from work already running on it would deadlock");
  }
  Ticket ticket;
  bool mustWait = false;
  {
    MutexLock lock(mutex_);
    if (!owned_ && suspendCount_ == 0 && items_.empty()) {
      owned_ = true;
    } else {
      pushLocked(Item{&ticket, nullptr});
      if (!owned_ && suspendCount_ == 0) scheduleLocked();
      mustWait = true;
    }
  }
  if (mustWait) ticket.wait();
  runHeld(work);
}

void SerialQueue::runHeld(const Work& work) {
  struct Releaser {
    SerialQueue* queue;
    ~Releaser() { queue->release(); }
  } releaser{this};
  QueueStack::Frame frame(this);
  work();
}

void SerialQueue::suspend() {
  MutexLock lock(mutex_);
  ++suspendCount_;
  suspended_.store(true, std::memory_order_relaxed);
}

void SerialQueue::resume() {
  MutexLock lock(mutex_);
  if (suspendCount_ <= 0) {
    throw AssertionFailure("dispatch: resume of the queue \"" + label() +
                           "\" without a matching suspend");
  }
  if (--suspendCount_ > 0) return;
  suspended_.store(false, std::memory_order_relaxed);
  if (!owned_ && !items_.empty()) scheduleLocked();
}

}  // namespace platform::dispatch
