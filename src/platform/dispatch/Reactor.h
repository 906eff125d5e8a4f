#pragma once
// Reactor: the thread that keeps the timer heap and watches descriptors (epoll) for the whole
// process, the latter while no idle worker watches them in its stead (below). Read and write
// sources on one descriptor share one registration; every epoll event carries the registration's
// id, so an event harvested for a registration that has since gone (its descriptor closed and the
// number reused) finds nothing and is dropped.
//
// Descriptors are registered edge-triggered, once, for the events their resumed sources watch,
// and stay registered: no event re-arms anything. An edge is delivered to each source that wants
// events (resumed, not cancelled, no handler queued or running); a source busy with a handler
// records the edge it missed, and looks at the descriptor itself (a zero-time poll) when its
// handler returns (unless the handler read or wrote to "would block" and no edge was missed) and
// when it is resumed, so a descriptor still ready fires again: level-triggered delivery without
// a handler ever running twice at once, without a system call under the reactor's mutex per
// event, and without a hung-up descriptor spinning the loop.
//
// The reactor thread is not the only one to wait for descriptors: idle pool workers wait for
// them too (pollForWorker), several at once, each on the descriptors' set itself, so the kernel
// hands each event to one of them. While any worker watches the reactor thread waits for its
// timers and wake-ups alone, so each event wakes one thread. A worker takes a few events at a
// time and hands their sources to the pool, which runs them; it keeps its watch while it does
// and polls again after, so the reactor thread is not switched on and off around every batch.
// The pool gives a worker's watch back (releaseWorkerWatches) when that worker blocks, goes to
// sleep, or makes no progress for a while, so a handler that blocks never keeps other
// descriptors' events waiting for long.
//
// Timers are kept in clock time: the loop sleeps as long as the shared Clock says and is woken
// when a manual clock moves. Timer callbacks run on the reactor thread and must be short.
//
// Lock order: the reactor's mutex is taken before a source's, never after.

#include <sys/epoll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Source.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"

namespace platform::dispatch {

class Reactor {
 public:
  // The process's reactor; its thread starts on first use and runs for the life of the process.
  static Reactor& shared();

  // Runs `fire` on the reactor thread once the shared clock reaches `deadline`. A timer given an
  // `owner` is dropped unfired once that owner is gone, so cancelled time-outs (and the memory
  // their owners' weak references keep) do not stay in the heap until their deadlines.
  void schedule(MonoTime deadline, std::function<void()> fire,
                std::optional<std::weak_ptr<const void>> owner = std::nullopt) EXCLUDES(mutex_);
  // Timers waiting in the heap, those whose owner has gone and not yet been dropped included
  // (diagnostics and tests).
  std::size_t timerCount() EXCLUDES(mutex_);

  // Read and write sources: join the registration of the source's descriptor (made when the
  // descriptor has none, or when the one it has belongs to a file since closed), leave it, and,
  // for a source just resumed, register what it watches and look at whether it is ready now.
  void attach(const std::shared_ptr<Source::State>& source) EXCLUDES(mutex_);
  void detach(const Source::State* source) EXCLUDES(mutex_);
  void refresh(Source::State* source) EXCLUDES(mutex_);

  // True once the reactor exists and watches at least one descriptor: then an idle worker may
  // poll (without making the reactor in a process that has no descriptors).
  static bool watchesDescriptors();
  // For an idle pool worker: waits up to `timeout` for events (at most `maxEvents`, up to 256), or
  // until interruptWorkerPoll.
  // The sources of the events taken come back claimed in `here`, for the caller to deliver
  // (empty when there are none; `timedOut` tells whether the wait ran out, `interrupted` whether
  // this worker took an interruption). `here` is the caller's, kept from poll to poll, so a poll
  // allocates nothing. A worker takes a watch on its first poll (`holdsWatch` false) and keeps it
  // on return, until releaseWorkerWatches gives it back: while any watch is held the reactor
  // thread leaves the descriptors to the workers.
  void pollForWorker(std::chrono::milliseconds timeout, int maxEvents, bool holdsWatch,
                     bool* timedOut, bool* interrupted,
                     std::vector<std::shared_ptr<Source::State>>& here) EXCLUDES(mutex_);
  // Gives back `count` workers' watches; the reactor thread watches again once none is held.
  void releaseWorkerWatches(int count);
  // Ends one worker's wait in pollForWorker (work has come for it), now or, when none waits, the
  // next worker's that polls.
  void interruptWorkerPoll();
  // True while workers poll and the reactor thread does not watch the descriptors (diagnostics
  // and tests).
  bool workerPolls() const { return workerPolls_.load(std::memory_order_acquire); }

 private:
  struct Registration;
  struct TimerEntry;

  Reactor();
  void run() EXCLUDES(mutex_);
  void runDueTimers(std::optional<MonoTime>& next) EXCLUDES(mutex_);
  // Takes the descriptors' events waiting now (without blocking) and claims their sources.
  void harvest(std::vector<std::shared_ptr<Source::State>>& ready) EXCLUDES(mutex_);
  void claimLocked(const epoll_event* events, std::size_t count,
                   std::vector<std::shared_ptr<Source::State>>& ready) REQUIRES(mutex_);
  void nestDescriptors(bool nested) REQUIRES(nestingMutex_);
  void syncNesting() EXCLUDES(nestingMutex_);
  std::vector<std::shared_ptr<Source::State>> updateLocked(Registration& reg, bool* reported)
      REQUIRES(mutex_);
  void markArmedLocked(Registration& reg) REQUIRES(mutex_);
  Registration* registrationOfLocked(const Source::State* source) REQUIRES(mutex_);
  void removeLocked(Registration& reg) REQUIRES(mutex_);
  // The registration an event's id names, or null when it has gone.
  Registration* registrationOfEventLocked(std::uint64_t id) REQUIRES(mutex_);
  // Drops the timers whose owner has gone; run when the heap has doubled since the last time, so
  // the cost per timer stays constant.
  void dropOrphanedTimersLocked() REQUIRES(mutex_);
  void wake();

  // The reactor thread's own: the sources a batch of events claimed.
  std::vector<std::shared_ptr<Source::State>> ready_;

  // Set before start, read-only after. `epoll_` holds the descriptors and the polling workers'
  // wake descriptor, and the polling workers wait on it; the reactor thread waits on `loopEpoll_`
  // (its wake descriptor, and `epoll_` while no worker polls).
  int epoll_ = -1;
  int wakeFd_ = -1;
  int loopEpoll_ = -1;
  int workerWakeFd_ = -1;

  // Read without the lock. The reactor once made; registrations made and not yet removed; and
  // whether a worker holds the poller role.
  static std::atomic<Reactor*> started_;
  std::atomic<std::size_t> descriptorCount_{0};
  std::atomic<bool> workerPolls_{false};
  // Watches workers hold; and, guarded by nestingMutex_, whether `epoll_` is in the reactor
  // thread's set (it is while that count is zero).
  std::atomic<int> workerPollers_{0};
  Mutex nestingMutex_;
  bool nested_ GUARDED_BY(nestingMutex_) = true;
  std::unique_ptr<Clock::WakeToken> clockToken_;

  // Guarded by mutex_ (the registrations' own fields too).
  Mutex mutex_;
  // Registrations by slot. An event's id names the slot (its low 32 bits) and the registration's
  // serial number (the rest, from 1), so finding the registration of an event is one index, and
  // a late event for a registration since gone, whose slot may hold another by now, matches
  // nothing. (A hash map keyed by id cost several dependent cache misses per event once a
  // thousand descriptors were registered.)
  std::uint64_t nextSerial_ GUARDED_BY(mutex_) = 1;
  std::vector<std::unique_ptr<Registration>> slots_ GUARDED_BY(mutex_);
  std::vector<std::uint32_t> freeSlots_ GUARDED_BY(mutex_);
  std::size_t registrationCount_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<int, Registration*> byFd_ GUARDED_BY(mutex_);
  std::unordered_map<const Source::State*, Registration*> bySource_ GUARDED_BY(mutex_);
  std::vector<TimerEntry> timers_ GUARDED_BY(mutex_);  // a min-heap on (deadline, sequence)
  std::uint64_t timerSequence_ GUARDED_BY(mutex_) = 0;
  std::size_t dropOrphansAt_ GUARDED_BY(mutex_) = 1024;
};

}  // namespace platform::dispatch
