#pragma once
// PollBatch: the events a poller took in one poll, run on its own thread in two passes when it
// runs the whole batch itself (every processor already runs a worker): first each event's
// delivery, then what each delivery queued on its serial queue (a socket's delegate call and the
// write it asks for), the queue held by the poller in between. The replies of a poll's sockets
// then leave one after another, after all of the poll's reads, as they would from a server that
// reads several connections and then answers them; a peer thread waiting for several of them is
// woken once for them, not once between each two reads.
//
// Per queue nothing changes: a delivery runs as the first item of a drain of its idle queue, and
// what it queued there runs before anything queued on the queue after it; a busy or suspended
// queue gets the delivery in its FIFO, as before. A held queue runs nothing else until its rest
// has run.
//
// What the poller has not started can be taken from it, from any thread (`takeAway`): by the
// poller itself when a handler blocks where the pool sees it, and by the watchdog when the batch
// made no progress for a whole period (a handler busy or blocked where the pool cannot see).
// Taken, each delivery not started goes to its queue, and each held queue's rest goes on as a
// drain job of its own, so no handler holds up another queue's work.
//
// Lock order: the batch's mutex is the last lock of all; nothing is run, queued or submitted
// under it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/Source.h"
#include "platform/dispatch/Work.h"
#include "platform/foundation/Mutex.h"

namespace platform::dispatch {

class SerialQueue;

class PollBatch {
 public:
  using Sources = std::vector<std::shared_ptr<Source::State>>;

  // Takes the poll's sources over (`polled` gets back an empty vector with the batch's old room).
  void begin(Sources& polled) EXCLUDES(mutex_);
  // The next source whose delivery is to run, or null when none is left or the rest was taken.
  Source::State* nextDelivery() EXCLUDES(mutex_);
  // Keeps `rest`, what `source`'s delivery queued on its held queue, for the second pass (and
  // leaves `rest` empty): false when the batch was taken meanwhile, and the caller finishes the
  // queue itself.
  bool hold(Source::State& source, std::vector<Work>& rest) EXCLUDES(mutex_);
  // After the deliveries: the next held queue, its rest moved into `rest`; null when none is left
  // or they were taken.
  SerialQueue* nextHeld(std::vector<Work>& rest) EXCLUDES(mutex_);
  // Ends the batch: its sources go back to `polled` (released by the caller, outside the lock).
  void end(Sources& polled) EXCLUDES(mutex_);

  // Hands whatever has not started to the queues and the pool.
  void takeAway() EXCLUDES(mutex_);
  // Steps taken so far, and whether any is left: the watchdog's measure of progress.
  std::uint64_t progress() const { return progress_.load(std::memory_order_relaxed); }
  bool hasWorkLeft() const { return workLeft_.load(std::memory_order_relaxed); }

 private:
  // A queue held between the passes: the source whose delivery it ran (which holds the queue)
  // and its rest, a stretch of rests_.
  struct Held {
    Source::State* source;
    std::size_t first;
    std::size_t count;
  };

  void stepLocked() REQUIRES(mutex_);

  Mutex mutex_;
  Sources sources_ GUARDED_BY(mutex_);
  std::size_t nextDelivery_ GUARDED_BY(mutex_) = 0;
  std::vector<Held> held_ GUARDED_BY(mutex_);
  std::size_t nextHeld_ GUARDED_BY(mutex_) = 0;
  std::vector<Work> rests_ GUARDED_BY(mutex_);
  bool taken_ GUARDED_BY(mutex_) = false;
  std::atomic<std::uint64_t> progress_{0};
  std::atomic<bool> workLeft_{false};
};

}  // namespace platform::dispatch
