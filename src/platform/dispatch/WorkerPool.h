#pragma once
// WorkerPool: the one elastic pool of threads under every queue but the main queue. Jobs wait in
// four FIFO lanes, one per priority; a free worker takes the oldest job of the highest lane.
//
// The pool keeps a base number of threads busy and grows past it when work would otherwise
// starve: at once when a worker announces that it blocks (BlockingScope, used by semaphores,
// groups and `sync`), and through a watchdog that adds a thread when queued work has made no
// progress for a short while (a worker blocked somewhere we cannot see). Threads above the base
// count retire after staying idle for a while. A worker that runs out of work looks for more for
// a few tens of microseconds before it sleeps (one at a time), so work handed over at a steady
// pace costs no wake-up (not with one processor, where nobody else could queue work meanwhile).
// A job that makes an idle serial queue busy hands its drain to its own worker (handOff), which
// runs it next instead of waking another thread and going to sleep. While the process watches
// descriptors, idle workers, up to one per processor the process may use, wait for their events in
// the reactor's stead (Reactor::pollForWorker), run the first event's deliveries themselves and
// then poll again. The other queues' deliveries of its batch go to the pool, waking workers for
// them, unless every processor already runs a worker: then the poller runs the whole batch itself,
// as a thread that polls does, in two passes (see PollBatch: the deliveries first, then what each
// queued on its queue), and what it has not started goes to the pool once a handler blocks, or
// when the watchdog finds the batch made no progress for a whole period. A poller keeps its watch
// on the descriptors while it runs them; the watch goes back to the reactor thread when the worker
// blocks, sleeps or retires, or when the watchdog finds that no worker came back to poll for a
// whole period.
//
// Lock order: a queue's mutex is taken before the pool's, never after (a serial queue submits its
// drain job under its own lock). The pool's mutex is the last lock of all: no job runs and no
// other lock is taken under it, and a polling worker is called away only once it is released.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/PollBatch.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RingQueue.h"
#include "platform/dispatch/Source.h"
#include "platform/foundation/Mutex.h"

namespace platform::dispatch {

class WorkerPool {
 public:
  using Job = Work;

  // The process's pool; made on first use and never destroyed (workers may outlive statics).
  static WorkerPool& shared();

  void submit(Priority priority, Job job) EXCLUDES(mutex_);
  // `submit` for the drain of a serial queue that work running on a worker has just made busy:
  // the first such job of each job a worker runs wakes no other thread, since that worker takes
  // it (or an older job) as soon as its job returns, as a call would run it. Everywhere else
  // (off the pool, a second hand-off in one job) it is `submit`. A worker that blocks in a
  // BlockingScope wakes another for it at once; one blocked where the pool cannot see is
  // covered by the watchdog, which wakes an idle worker for jobs that made no progress.
  void handOff(Priority priority, Job job) EXCLUDES(mutex_);

  // Marks the calling thread, when it is a worker, as blocked for the scope's life, so queued
  // work gets another thread instead of waiting behind it.
  class BlockingScope {
   public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

   private:
    bool counted_;
  };

  // True when submitted jobs wait for a worker: a drain job that could go on running hands its
  // worker over instead. Read without the lock, so only a hint.
  bool hasWaitingJobs() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  // Jobs submitted and not yet finished: waiting for a worker or running (blocked ones too).
  std::size_t jobsInFlight() const EXCLUDES(mutex_);

  // Live worker threads (diagnostics and tests).
  std::size_t threadCount() const EXCLUDES(mutex_);
  // True when no job waits and every worker waits for one, asleep or polling descriptors, none
  // looking for one on its own: a job submitted now starts only once a worker is woken for it
  // (tests of the wake-ups).
  bool everyWorkerAsleep() const EXCLUDES(mutex_);
  // How long queued work may make no progress before the watchdog steps in (20 ms); answers the
  // period it replaces. A test of a wake-up sets it beyond the test's own patience, since the
  // watchdog would otherwise cover a missing wake-up within one period.
  std::chrono::milliseconds setWatchdogPeriod(std::chrono::milliseconds period) EXCLUDES(mutex_);
  // True on one of the pool's worker threads.
  static bool isWorkerThread();

 private:
  WorkerPool();
  void workerMain() EXCLUDES(mutex_);
  void waitBrieflyForWork() const EXCLUDES(mutex_);
  bool pollThenRun(bool holdsWatch, std::vector<std::shared_ptr<Source::State>>& here)
      EXCLUDES(mutex_);
  // Runs a poll's deliveries: the first event's queue here, the others through the pool; or, when
  // nobody else could run them (`quietly`), all here, in two passes.
  static void deliverBatch(std::vector<std::shared_ptr<Source::State>>& here, bool quietly);
  static void deliverInTwoPasses(std::vector<std::shared_ptr<Source::State>>& here);
  // The calling worker's PollBatch, kept for the thread's life and given back when it retires.
  void takePollBatchLocked() REQUIRES(mutex_);
  void givePollBatchBackLocked() REQUIRES(mutex_);
  // The calling worker's watch on the descriptors (see Reactor::pollForWorker): whether it still
  // holds one; one taken by a poll it has just come back from; one it takes back to its next poll
  // (true when it holds one); one it gives up (true when it held one: the caller then gives it
  // back to the reactor, outside the lock).
  bool holdsWatchLocked() const REQUIRES(mutex_);
  void leaveWithWatchLocked() REQUIRES(mutex_);
  bool returnWithWatchLocked() REQUIRES(mutex_);
  bool dropWatchLocked() REQUIRES(mutex_);
  void watchdogMain() EXCLUDES(mutex_);
  // Sleeps one watchdog period, ended early when the period is shortened past it.
  void waitOnePeriodLocked(MutexLock& lock) REQUIRES(mutex_);
  bool needsThreadLocked() const REQUIRES(mutex_);
  void spawnLocked() REQUIRES(mutex_);
  // Wakes the workers the jobs waiting need (a sleeper, or a polling worker once the lock is
  // released): true when a polling worker is to be called away.
  bool wakeForWaitingLocked() REQUIRES(mutex_);
  // Raise or lower the process's count of work in flight when the pool's jobs (waiting and
  // running) go from none to one or back; called right after the change.
  void countWorkStartedLocked() REQUIRES(mutex_);
  void countWorkEndedLocked() REQUIRES(mutex_);
  // Tells the watchdog that there is something to watch, when it waits for that.
  void wakeWatchdogLocked() REQUIRES(mutex_);
  void enterBlocking() EXCLUDES(mutex_);
  void leaveBlocking() EXCLUDES(mutex_);

  // Set before start, read-only after.
  const std::size_t processors_;
  const std::size_t base_;
  const std::size_t max_;
  const std::size_t pollerLimit_;  // one per processor, within the base
  // Events a poller takes at a time: a few, leaving the rest to the other pollers, or, with one
  // poller only, what there is.
  const int pollBatch_;

  // Guarded by mutex_.
  mutable Mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable watchdogCv_;
  // The watchdog's timed sleep, signalled only when its period changes.
  std::condition_variable periodCv_;
  std::chrono::milliseconds watchdogPeriod_ GUARDED_BY(mutex_);
  std::array<RingQueue<Job>, 4> lanes_ GUARDED_BY(mutex_);
  std::size_t pending_ GUARDED_BY(mutex_) = 0;
  // pending_, mirrored for hasWaitingJobs().
  std::atomic<std::size_t> waiting_{0};
  std::size_t running_ GUARDED_BY(mutex_) = 0;
  std::size_t threads_ GUARDED_BY(mutex_) = 0;
  std::size_t idle_ GUARDED_BY(mutex_) = 0;  // spinning ones included
  // Idle workers looking for work before they sleep (at most one): a submit needs to wake a
  // sleeper only for jobs beyond what they will take.
  std::size_t spinning_ GUARDED_BY(mutex_) = 0;
  // Idle workers waiting for descriptors' events (at most base_), and the wake-ups submits have
  // sent them that no poller has taken yet.
  std::size_t polling_ GUARDED_BY(mutex_) = 0;
  std::size_t pollerWakes_ GUARDED_BY(mutex_) = 0;
  std::size_t blocked_ GUARDED_BY(mutex_) = 0;
  // Workers holding a watch on the descriptors while they run what they polled; the times a
  // worker went back to polling with its watch; and the watches' generation, which the watchdog
  // moves on when it takes the watches of workers that stopped coming back.
  std::size_t awayWatchers_ GUARDED_BY(mutex_) = 0;
  std::uint64_t watchReturns_ GUARDED_BY(mutex_) = 0;
  std::uint64_t watchGeneration_ GUARDED_BY(mutex_) = 0;
  // The watchdog waits for something to watch: only then does it need a signal.
  bool watchdogIdle_ GUARDED_BY(mutex_) = false;
  // Jobs started so far: the watchdog's measure of progress.
  std::uint64_t taken_ GUARDED_BY(mutex_) = 0;
  // Every worker's PollBatch ever made (never destroyed: the watchdog reads them outside the
  // lock), and those of retired workers, for the next.
  std::vector<std::unique_ptr<PollBatch>> pollBatches_ GUARDED_BY(mutex_);
  std::vector<PollBatch*> sparePollBatches_ GUARDED_BY(mutex_);
};

}  // namespace platform::dispatch
