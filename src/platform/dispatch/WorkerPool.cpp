#include "platform/dispatch/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/SourceState.h"
#include "platform/foundation/WorkInFlight.h"

namespace platform::dispatch {

namespace {

// Real time, not clock time: these govern threads, not behaviour a test observes.
constexpr auto kIdleRetirement = std::chrono::seconds(10);
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(20);
constexpr std::size_t kMaxThreads = 512;
// How long a worker that ran out of work looks for more before it sleeps. A job submitted
// meanwhile costs no wake-up (a futex call for the submitter and a context switch for the
// worker); one worker at a time spins, so an idle pool burns at most one core for this long.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);
constexpr int kPollerBatch = 4;
constexpr int kLonePollerBatch = 256;

thread_local bool tIsWorker = false;
// True while a worker runs a job that has not handed a drain to its worker yet.
thread_local bool tMayHandOff = false;
// True while a poller queues the deliveries of its batch that it runs after its own: every
// hand-off is then left to it.
thread_local bool tQuietHandOffs = false;
// This worker's PollBatch, and the one it is running (taken away when a handler of it blocks).
thread_local PollBatch* tPollBatch = nullptr;
thread_local PollBatch* tRunningBatch = nullptr;
// What a held queue's first item queued there, on its way into or out of the batch.
thread_local std::vector<Work> tRest;
// Whether this worker holds a watch on the descriptors, and of which generation.
thread_local bool tHoldsWatch = false;
thread_local std::uint64_t tWatchGeneration = 0;

// The processors this process may run on: a process confined to a few keeps that many busy.
std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

std::size_t lane(Priority p) { return static_cast<std::size_t>(p); }

}  // namespace

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

WorkerPool::WorkerPool()
    : processors_(usableProcessors()),
      base_(std::max<std::size_t>(4, processors_)),
      max_(kMaxThreads),
      pollerLimit_(std::min(base_, processors_)),
      pollBatch_(pollerLimit_ == 1 ? kLonePollerBatch : kPollerBatch),
      watchdogPeriod_(kWatchdogPeriod) {
  std::thread([this] { watchdogMain(); }).detach();
}

bool WorkerPool::isWorkerThread() { return tIsWorker; }

std::size_t WorkerPool::jobsInFlight() const {
  MutexLock lock(mutex_);
  return pending_ + running_;
}

std::size_t WorkerPool::threadCount() const {
  MutexLock lock(mutex_);
  return threads_;
}

bool WorkerPool::everyWorkerAsleep() const {
  MutexLock lock(mutex_);
  return pending_ == 0 && running_ == 0 && spinning_ == 0 && idle_ == threads_;
}

std::chrono::milliseconds WorkerPool::setWatchdogPeriod(std::chrono::milliseconds period) {
  MutexLock lock(mutex_);
  const auto previous = std::exchange(watchdogPeriod_, period);
  periodCv_.notify_all();
  return previous;
}

void WorkerPool::submit(Priority priority, Job job) {
  bool interruptPoller = false;
  {
    MutexLock lock(mutex_);
    lanes_[lane(priority)].push_back(std::move(job));
    waiting_.store(++pending_, std::memory_order_relaxed);
    countWorkStartedLocked();
    if (needsThreadLocked()) spawnLocked();
    interruptPoller = wakeForWaitingLocked();
  }
  if (interruptPoller) Reactor::shared().interruptWorkerPoll();
}

// The job waits in its lane like any other, so a spinning worker may take it first, and the
// watchdog sees it; only the wake-up is left out.
void WorkerPool::handOff(Priority priority, Job job) {
  if (!tMayHandOff && !tQuietHandOffs) return submit(priority, std::move(job));
  if (!tQuietHandOffs) tMayHandOff = false;
  MutexLock lock(mutex_);
  lanes_[lane(priority)].push_back(std::move(job));
  waiting_.store(++pending_, std::memory_order_relaxed);
  countWorkStartedLocked();
  if (pending_ == 1) wakeWatchdogLocked();
}

void WorkerPool::wakeWatchdogLocked() {
  if (watchdogIdle_) watchdogCv_.notify_one();
}

// The pool is one piece of the process's work in flight while any job waits or runs: counted
// when its jobs go from none to one and off when they go back to none, so the shared count is
// touched at those edges only, not twice per job. Work a job hands on is counted before the job
// ends, so the count still never reads nothing in between.
void WorkerPool::countWorkStartedLocked() {
  if (pending_ + running_ == 1) WorkInFlight::begin();
}

void WorkerPool::countWorkEndedLocked() {
  if (pending_ + running_ == 0) WorkInFlight::end();
}

bool WorkerPool::wakeForWaitingLocked() {
  // A spinning worker takes the job once it sees it; it looks at pending_ under the lock before
  // it sleeps, so skipping the signal here cannot leave the job waiting.
  if (pending_ > spinning_) workCv_.notify_one();
  if (pending_ == 1) wakeWatchdogLocked();
  // Polling workers are the last to be called away: one for each job beyond what the spinner,
  // the sleepers and the pollers already called will take.
  const std::size_t sleeping = idle_ - spinning_ - polling_;
  if (polling_ > pollerWakes_ && pending_ > spinning_ + sleeping + pollerWakes_) {
    ++pollerWakes_;
    return true;
  }
  return false;
}

// More jobs than idle workers to take them, and fewer than `base_` workers able to run.
bool WorkerPool::needsThreadLocked() const {
  return pending_ > idle_ && threads_ - blocked_ < base_ && threads_ < max_;
}

void WorkerPool::spawnLocked() {
  ++threads_;
  try {
    std::thread([this] { workerMain(); }).detach();
  } catch (const std::system_error&) {
    --threads_;  // out of threads: the work waits for a busy worker instead
  }
}

void WorkerPool::workerMain() {
  tIsWorker = true;
  // The sources whose events this worker delivers, kept for the thread's life: a poll allocates
  // nothing.
  std::vector<std::shared_ptr<Source::State>> polled;
  MutexLock lock(mutex_);
  while (true) {
    if (pending_ > 0) {
      auto& lane = *std::find_if(lanes_.begin(), lanes_.end(), [](auto& l) { return !l.empty(); });
      Job job = std::move(lane.front());
      lane.pop_front();
      waiting_.store(--pending_, std::memory_order_relaxed);
      ++taken_;
      ++running_;
      lock.unlock();
      tMayHandOff = true;
      job();
      tMayHandOff = false;
      job = nullptr;  // captured state goes before the lock is taken again
      lock.lock();
      --running_;
      countWorkEndedLocked();
      continue;
    }
    ++idle_;
    // Idle workers wait for descriptors' events, up to one per processor; the next looks for
    // jobs briefly, the others sleep.
    if (polling_ < pollerLimit_ && Reactor::watchesDescriptors()) {
      ++polling_;
      const bool holdsWatch = returnWithWatchLocked();
      lock.unlock();
      const bool retire = !pollThenRun(holdsWatch, polled);
      lock.lock();
      if (retire) return;
      continue;
    }
    if (dropWatchLocked()) {
      lock.unlock();
      Reactor::shared().releaseWorkerWatches(1);
      lock.lock();
    }
    // With one processor, nobody could queue a job while this worker looked for one.
    if (spinning_ == 0 && processors_ > 1) {
      ++spinning_;
      lock.unlock();
      waitBrieflyForWork();
      lock.lock();
      --spinning_;
      if (pending_ > 0) {
        --idle_;
        continue;
      }
    }
    bool woken = workCv_.wait_for(lock.native(), kIdleRetirement,
                                  [this]() REQUIRES(mutex_) { return pending_ > 0; });
    --idle_;
    if (!woken && threads_ > base_) {
      --threads_;
      givePollBatchBackLocked();
      return;
    }
  }
}

// Holds a poller role (counted in polling_ and idle_ by the caller) until an event or a job
// comes, and runs the deliveries the reactor hands back as a job of its own; then polls again
// while no job waits, without going back through workerMain (the pool's lock twice per event: once
// for the poll's outcome, once for the delivery's end). False when the thread is to retire.
bool WorkerPool::pollThenRun(bool holdsWatch, std::vector<std::shared_ptr<Source::State>>& here) {
  while (true) {
    bool timedOut = false;
    bool interrupted = false;
    Reactor::shared().pollForWorker(kIdleRetirement, pollBatch_, holdsWatch, &timedOut,
                                    &interrupted, here);
    bool quietly = false;
    {
      MutexLock lock(mutex_);
      --polling_;
      --idle_;
      if (interrupted) --pollerWakes_;
      const bool retire = here.empty() && timedOut && threads_ > base_;
      if (!retire) leaveWithWatchLocked();
      if (here.empty()) {
        if (!retire) return true;
        --threads_;
        givePollBatchBackLocked();
        lock.unlock();
        Reactor::shared().releaseWorkerWatches(1);
        return false;
      }
      ++taken_;
      ++running_;
      countWorkStartedLocked();
      // Every processor runs a worker already (blocked ones run on none): another woken for the
      // rest of the batch would only wait for one, and cost a switch there and back.
      quietly = running_ >= processors_ + blocked_;
      if (quietly && !tPollBatch) takePollBatchLocked();
    }
    deliverBatch(here, quietly);
    MutexLock lock(mutex_);
    --running_;
    countWorkEndedLocked();
    if (pending_ > 0 || polling_ >= pollerLimit_ || !Reactor::watchesDescriptors()) return true;
    ++idle_;
    ++polling_;
    holdsWatch = returnWithWatchLocked();
  }
}

// The other queues' deliveries are queued before any runs here: a handler here that blocks must
// not hold them up (a hand-off left to this worker is taken by another once it blocks).
void WorkerPool::deliverBatch(std::vector<std::shared_ptr<Source::State>>& here, bool quietly) {
  if (quietly) return deliverInTwoPasses(here);
  const Queue* first = here.front()->queue.get();
  for (auto& source : here) {
    if (source->queue.get() != first) source->post();
  }
  tMayHandOff = true;
  for (auto& source : here) {
    if (source->queue.get() == first) source->postOnCaller();
  }
  tMayHandOff = false;
  here.clear();  // as for a job: captured state goes before the lock is taken again
}

// Each delivery, and each held queue's rest, runs as a job of its own would: one hand-off of a
// drain to this worker, without a wake-up. A delivery for a queue that is not serial goes to the
// pool, quietly, as before.
void WorkerPool::deliverInTwoPasses(std::vector<std::shared_ptr<Source::State>>& here) {
  PollBatch& batch = *tPollBatch;
  batch.begin(here);
  tRunningBatch = &batch;
  while (Source::State* source = batch.nextDelivery()) {
    if (source->queue->kind() != Queue::Kind::Serial) {
      tQuietHandOffs = true;
      source->post();
      tQuietHandOffs = false;
      continue;
    }
    tMayHandOff = true;
    if (source->postAndHold(tRest) && !batch.hold(*source, tRest)) {
      static_cast<SerialQueue&>(*source->queue).finishHeld(tRest);
    }
  }
  while (SerialQueue* queue = batch.nextHeld(tRest)) {
    tMayHandOff = true;
    queue->finishHeld(tRest);
  }
  tMayHandOff = false;
  tRunningBatch = nullptr;
  batch.end(here);
  here.clear();
}

void WorkerPool::takePollBatchLocked() {
  if (sparePollBatches_.empty()) {
    pollBatches_.push_back(std::make_unique<PollBatch>());
    tPollBatch = pollBatches_.back().get();
  } else {
    tPollBatch = sparePollBatches_.back();
    sparePollBatches_.pop_back();
  }
}

void WorkerPool::givePollBatchBackLocked() {
  if (tPollBatch) sparePollBatches_.push_back(std::exchange(tPollBatch, nullptr));
}

bool WorkerPool::holdsWatchLocked() const {
  return tHoldsWatch && tWatchGeneration == watchGeneration_;
}

// A poll always leaves its worker holding a watch: one it took, or one it kept.
void WorkerPool::leaveWithWatchLocked() {
  tHoldsWatch = true;
  tWatchGeneration = watchGeneration_;
  if (++awayWatchers_ == 1) wakeWatchdogLocked();
}

bool WorkerPool::returnWithWatchLocked() {
  if (!holdsWatchLocked()) {
    tHoldsWatch = false;
    return false;
  }
  --awayWatchers_;
  ++watchReturns_;
  return true;
}

bool WorkerPool::dropWatchLocked() {
  if (!holdsWatchLocked()) {
    tHoldsWatch = false;
    return false;
  }
  tHoldsWatch = false;
  --awayWatchers_;
  return true;
}

// Watches, without the lock, for a job to be submitted, for a little while at most.
void WorkerPool::waitBrieflyForWork() const {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (int i = 1; waiting_.load(std::memory_order_relaxed) == 0; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();  // lets a sibling hyper-thread run meanwhile
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

void WorkerPool::watchdogMain() {
  // The progress of each PollBatch at the period's start, and those that made none.
  std::vector<std::uint64_t> batchProgress;
  std::vector<PollBatch*> stalledBatches;
  while (true) {
    bool interruptPoller = false;
    std::size_t watchesTaken = 0;
    stalledBatches.clear();
    {
      MutexLock lock(mutex_);
      watchdogIdle_ = true;
      watchdogCv_.wait(lock.native(),
                       [this]() REQUIRES(mutex_) { return pending_ > 0 || awayWatchers_ > 0; });
      watchdogIdle_ = false;
      const std::uint64_t lastTaken = taken_;
      const std::uint64_t lastReturns = watchReturns_;
      batchProgress.clear();
      for (const auto& batch : pollBatches_) batchProgress.push_back(batch->progress());
      waitOnePeriodLocked(lock);
      const bool stalled = pending_ > 0 && taken_ == lastTaken;
      // Idle workers that were not woken (a hand-off whose worker blocked where the pool cannot
      // see) are woken now; with none idle, a thread is added.
      if (stalled && idle_ > 0) {
        workCv_.notify_all();
        if (polling_ > pollerWakes_) {
          ++pollerWakes_;
          interruptPoller = true;
        }
      } else if (stalled && threads_ < max_) {
        spawnLocked();
      }
      // Workers that hold watches and have not polled again for a whole period, with none
      // polling: a handler holds them, and the reactor thread watches the descriptors instead.
      if (awayWatchers_ > 0 && polling_ == 0 && watchReturns_ == lastReturns) {
        watchesTaken = std::exchange(awayWatchers_, 0);
        ++watchGeneration_;
      }
      // A poller's batch that made no progress for a whole period: its handler is busy or
      // blocked where the pool cannot see, and the rest of the batch goes to other workers.
      for (std::size_t i = 0; i < batchProgress.size(); ++i) {
        PollBatch* batch = pollBatches_[i].get();
        if (batch->hasWorkLeft() && batch->progress() == batchProgress[i])
          stalledBatches.push_back(batch);
      }
    }
    for (PollBatch* batch : stalledBatches) batch->takeAway();
    // Only with pollers or watches taken: a process that watches no descriptor never starts
    // the reactor (its poll sets and thread) because some work outlasted a period.
    if (interruptPoller) Reactor::shared().interruptWorkerPoll();
    if (watchesTaken > 0) Reactor::shared().releaseWorkerWatches(static_cast<int>(watchesTaken));
  }
}

// A full period whatever happens: a stall is judged over the whole of it. The period waits on a
// condition that only a change of the period signals, so submitting work does not wake the
// watchdog each time.
void WorkerPool::waitOnePeriodLocked(MutexLock& lock) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < start + watchdogPeriod_)
    periodCv_.wait_until(lock.native(), start + watchdogPeriod_);
}

void WorkerPool::enterBlocking() {
  bool interruptPoller = false;
  bool releaseWatch = false;
  {
    MutexLock lock(mutex_);
    ++blocked_;
    // Descriptors' events must not wait for this worker either.
    releaseWatch = dropWatchLocked();
    if (needsThreadLocked()) spawnLocked();
    // A drain this worker was to run next must not wait for it.
    if (pending_ > 0) interruptPoller = wakeForWaitingLocked();
  }
  if (releaseWatch) Reactor::shared().releaseWorkerWatches(1);
  if (interruptPoller) Reactor::shared().interruptWorkerPoll();
  // Nor the rest of a batch this worker runs: it goes to the queues and the pool, with wake-ups.
  if (tRunningBatch) {
    const bool mayHandOff = std::exchange(tMayHandOff, false);
    const bool quietHandOffs = std::exchange(tQuietHandOffs, false);
    tRunningBatch->takeAway();
    tMayHandOff = mayHandOff;
    tQuietHandOffs = quietHandOffs;
  }
}

void WorkerPool::leaveBlocking() {
  MutexLock lock(mutex_);
  --blocked_;
}

WorkerPool::BlockingScope::BlockingScope() : counted_(tIsWorker) {
  if (counted_) shared().enterBlocking();
}

WorkerPool::BlockingScope::~BlockingScope() {
  if (counted_) shared().leaveBlocking();
}

}  // namespace platform::dispatch
