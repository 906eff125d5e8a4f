/*
 * Runs operations on detached worker threads of a pool, keeping each unfinished operation in
 * `entries_`, in `waiting_` until it starts, and in `slots_`, which maps it to its places in both
 * lists. `add` gives each operation an observer that reports its changes back to
 * `operationChanged`, which removes finished operations, starts cancelled waiting ones and then
 * pumps. `pumpLocked` starts ready operations in order while there is room, handing them to
 * `Pool::submit` unless the adder starts one itself. Changes of the count are numbered under
 * `mutex_` and told afterwards, outside it, by `notifyCount`.
 */
#include "platform/foundation/OperationQueue.h"

#include <chrono>
#include <deque>
#include <thread>

#include "platform/foundation/WorkInFlight.h"

namespace platform {

namespace {

// A plain operation around a block.
class BlockOperation : public Operation {
  CH_SHARED_OBJECT(BlockOperation)

 public:
  void main() override {
    // An empty block runs nothing.
    if (block_) block_();
  }

 private:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

  // Set before start, read-only after.
  const std::function<void()> block_;
};

// Idle workers leave after this much real time; the next burst starts new ones.
constexpr auto kIdleExit = std::chrono::seconds(5);

}  // namespace

// The worker threads of one queue. Threads are detached and share this object, so a queue may
// be destroyed from one of its own workers.
class OperationQueue::Pool {
 public:
  void submit(std::shared_ptr<Operation> operation, const std::shared_ptr<Pool>& self)
      EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    toStart_.push_back(std::move(operation));
    // Enough idle workers wait for the backlog, so one is woken instead of a thread started: idle_
    // 2 with toStart_ now 2 notifies; idle_ 1 with toStart_ 2 starts a thread.
    if (idle_ >= toStart_.size()) {
      cv_.notify_one();
      return;
    }
    // The thread holds the pool, not the queue, so the pool outlives the queue while any worker
    // runs.
    std::thread([self] { self->work(); }).detach();
  }

  // Drops the operations not yet started and lets every worker leave.
  void shutDown() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    shutdown_ = true;
    toStart_.clear();
    cv_.notify_all();
  }

 private:
  void work() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      // idle_ counts only workers inside wait_for, which is what `submit` weighs against the
      // backlog.
      ++idle_;
      bool woken = cv_.wait_for(lock.native(), kIdleExit,
                                [&]() REQUIRES(mutex_) { return shutdown_ || !toStart_.empty(); });
      --idle_;
      // A wait that timed out with nothing to start (woken false) ends the thread.
      if (shutdown_ || !woken) return;
      auto operation = std::move(toStart_.front());
      toStart_.pop_front();
      // The operation runs unlocked so `submit` and other workers proceed meanwhile; this worker's
      // reference is dropped before the lock is taken again.
      lock.unlock();
      operation->start();
      operation.reset();
      lock.lock();
    }
  }

  // Guarded by mutex_.
  Mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Operation>> toStart_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;
  bool shutdown_ GUARDED_BY(mutex_) = false;
};

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
  // The constructor is private, so every queue has an owning shared_ptr for `weak_from_this` in
  // `add`.
  return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name)));
}

OperationQueue::OperationQueue(std::string name)
    : name_(std::move(name)), pool_(std::make_shared<Pool>()) {}

OperationQueue::~OperationQueue() {
  // Unstarted operations leave the pool first; running ones keep their workers.
  pool_->shutDown();
  // Their finishing is no longer followed (it finds no queue): they count no more.
  MutexLock lock(mutex_);
  WorkInFlight::end(entries_.size());
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  add(operation, false);
}

void OperationQueue::addOperationStartingHere(const std::shared_ptr<Operation>& operation) {
  // `add` has released the lock when it returns, so `start` runs unlocked on the calling thread.
  if (add(operation, true)) operation->start();
}

bool OperationQueue::add(const std::shared_ptr<Operation>& operation, bool startHere) {
  if (!operation) return false;
  // The observer holds only a weak reference and the pointer used as the `slots_` key, so it never
  // keeps the queue alive and reports to nothing once the queue is gone.
  std::weak_ptr<OperationQueue> weak = weak_from_this();
  const Operation* raw = operation.get();
  operation->setObserver([weak, raw] {
    if (auto queue = weak.lock()) queue->operationChanged(raw);
  });
  std::size_t count;
  std::uint64_t change;
  bool callerStarts;
  {
    MutexLock lock(mutex_);
    // Added twice while unfinished: it is one entry, as before.
    if (slots_.contains(raw)) return false;
    Slot slot;
    // Both iterators stay valid while other list elements come and go, so removing this entry
    // later needs no search.
    slot.entry = entries_.insert(entries_.end(), operation);
    slot.waiting = waiting_.insert(waiting_.end(), operation.get());
    Slot& added = slots_.emplace(raw, slot).first->second;
    WorkInFlight::begin();
    count = entries_.size();
    // Numbered under the lock, so the numbers follow the order of the count changes even though
    // they are told after unlocking.
    change = ++countChanges_;
    // Cancelled before it came: its cancel was reported to nobody, so it starts now.
    if (operation->isCancelled()) startLocked(added);
    // Only `here` can make this true, and only when it was reached while there was room.
    callerStarts = pumpLocked(startHere ? raw : nullptr);
  }
  notifyCount(change, count);
  return callerStarts;
}

void OperationQueue::addOperation(std::function<void()> block) {
  addOperation(BlockOperation::create(std::move(block)));
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  MutexLock lock(mutex_);
  std::vector<std::shared_ptr<Operation>> result;
  result.reserve(entries_.size());
  for (const auto& operation : entries_) result.push_back(operation);
  return result;
}

std::size_t OperationQueue::operationCount() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

long OperationQueue::maxConcurrentOperationCount() const {
  MutexLock lock(mutex_);
  return width_;
}

void OperationQueue::setMaxConcurrentOperationCount(long width) {
  MutexLock lock(mutex_);
  // Any negative width becomes -1, no limit; pumping at once starts what a wider queue now has
  // room for.
  width_ = width < 0 ? kDefaultMaxConcurrentOperationCount : width;
  pumpLocked();
}

void OperationQueue::cancelAllOperations() {
  // A snapshot is cancelled with no lock held, since each cancel may report back into
  // `operationChanged`, which takes `mutex_`.
  for (const auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  MutexLock lock(mutex_);
  // Woken when the last entry leaves; operations added during the wait are waited for too.
  drained_.wait(lock.native(), [&]() REQUIRES(mutex_) { return entries_.empty(); });
}

void OperationQueue::setOperationCountObserver(CountObserver observer) {
  countObserver_.set(std::move(observer));
}

void OperationQueue::operationChanged(const Operation* operation) {
  std::size_t count = 0;
  std::uint64_t change = 0;
  bool removed = false;
  {
    MutexLock lock(mutex_);
    auto found = slots_.find(operation);
    // A report from an operation already removed is ignored.
    if (found == slots_.end()) return;
    Slot& slot = found->second;
    if (operation->isFinished()) {
      // A started operation leaves running_; one finished without starting is still in `waiting_`
      // and must leave it.
      if (slot.started) {
        --running_;
      } else {
        waiting_.erase(slot.waiting);
      }
      entries_.erase(slot.entry);
      slots_.erase(found);
      WorkInFlight::end();
      removed = true;
      count = entries_.size();
      change = ++countChanges_;
      if (entries_.empty()) drained_.notify_all();
    } else if (!slot.started && operation->isCancelled()) {
      startLocked(slot);
    }
    // Pumps after every report, since a finish frees room and a change of readiness may let a
    // waiting operation start.
    pumpLocked();
  }
  if (removed) notifyCount(change, count);
}

bool OperationQueue::pumpLocked(const Operation* here) {
  auto hasRoom = [&]() REQUIRES(mutex_) {
    // width_ is never below -1, so a negative width means no limit, and 0 leaves no room at all.
    return width_ < 0 || running_ < static_cast<std::size_t>(width_);
  };
  bool startsHere = false;
  for (auto it = waiting_.begin(); it != waiting_.end() && hasRoom();) {
    // The iterator moves on before `startLocked` erases this element from `waiting_`.
    Operation* operation = *it++;
    // An operation not yet ready is passed over, so a later ready one may start before it.
    if (!operation->isCancelled() && !operation->isReady()) continue;
    bool isHere = operation == here;
    startLocked(slots_.at(operation), !isHere);
    startsHere = startsHere || isHere;
  }
  return startsHere;
}

void OperationQueue::startLocked(Slot& slot, bool onWorker) {
  waiting_.erase(slot.waiting);
  slot.started = true;
  ++running_;
  if (onWorker) pool_->submit(*slot.entry, pool_);
}

void OperationQueue::notifyCount(std::uint64_t change, std::size_t count) {
  // The observer is copied first so it runs without `countObserver_`'s lock; if changes 4 and 5
  // race and 5 is told first, 4 finds countChangesTold_ at 5 and is dropped.
  CountObserver observer = countObserver_.get();
  RecursiveMutexLock lock(deliveryMutex_);
  if (change <= countChangesTold_) return;
  countChangesTold_ = change;
  if (observer) observer(count);
}

}  // namespace platform
