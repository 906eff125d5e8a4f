/*
 * Steps one poll's batch through two passes under a single mutex: `begin` takes the sources over
 * and resets every cursor, `nextDelivery` hands them out in order, `hold` records what each
 * delivery queued, and `nextHeld` gives those rests back in the order they were held. `takeAway`
 * succeeds at most once per batch; after it sets `taken_`, the poller's calls find nothing, and
 * the unstarted work goes to queues and the pool outside the lock.
 */
#include "platform/dispatch/PollBatch.h"

#include <utility>

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/SourceState.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform::dispatch {

void PollBatch::begin(Sources& polled) {
  MutexLock lock(mutex_);
  sources_.swap(polled);
  nextDelivery_ = 0;
  held_.clear();
  nextHeld_ = 0;
  rests_.clear();
  taken_ = false;
  // An empty poll starts with no work left, so `takeAway` has nothing to do.
  workLeft_.store(!sources_.empty(), std::memory_order_relaxed);
  stepLocked();
}

void PollBatch::stepLocked() {
  // A plain load and store rather than an atomic increment, because every writer holds `mutex_`;
  // the atomic only lets the watchdog read the count without the lock.
  progress_.store(progress_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

Source::State* PollBatch::nextDelivery() {
  MutexLock lock(mutex_);
  if (taken_ || nextDelivery_ == sources_.size()) return nullptr;
  stepLocked();
  return sources_[nextDelivery_++].get();
}

bool PollBatch::hold(Source::State& source, std::vector<Work>& rest) {
  MutexLock lock(mutex_);
  if (taken_) return false;
  // Each rest occupies a stretch of `rests_`: with 3 items already stored and a rest of 2, the
  // record is {source, 3, 2} and the items go to 3 and 4.
  held_.push_back(Held{&source, rests_.size(), rest.size()});
  for (Work& work : rest) rests_.push_back(std::move(work));
  rest.clear();
  return true;
}

SerialQueue* PollBatch::nextHeld(std::vector<Work>& rest) {
  MutexLock lock(mutex_);
  if (taken_) return nullptr;
  if (nextHeld_ == held_.size()) {
    // Both passes are done, so the watchdog sees nothing left to take.
    workLeft_.store(false, std::memory_order_relaxed);
    return nullptr;
  }
  stepLocked();
  const Held& held = held_[nextHeld_++];
  for (std::size_t i = 0; i < held.count; ++i) rest.push_back(std::move(rests_[held.first + i]));
  return static_cast<SerialQueue*>(held.source->queue.get());
}

void PollBatch::end(Sources& polled) {
  MutexLock lock(mutex_);
  workLeft_.store(false, std::memory_order_relaxed);
  rests_.clear();
  held_.clear();
  sources_.swap(polled);
}

// Copies out under the lock; queues and submits outside it.
void PollBatch::takeAway() {
  Sources deliveries;
  std::vector<std::pair<std::shared_ptr<SerialQueue>, std::vector<Work>>> rests;
  {
    MutexLock lock(mutex_);
    // A second call, or one made after `end`, finds nothing to take.
    if (taken_ || !workLeft_.load(std::memory_order_relaxed)) return;
    taken_ = true;
    workLeft_.store(false, std::memory_order_relaxed);
    for (; nextDelivery_ < sources_.size(); ++nextDelivery_)
      deliveries.push_back(sources_[nextDelivery_]);
    for (; nextHeld_ < held_.size(); ++nextHeld_) {
      const Held& held = held_[nextHeld_];
      std::vector<Work> rest;
      for (std::size_t i = 0; i < held.count; ++i)
        rest.push_back(std::move(rests_[held.first + i]));
      rests.emplace_back(std::static_pointer_cast<SerialQueue>(held.source->queue),
                         std::move(rest));
    }
  }
  for (auto& source : deliveries) source->post();
  for (auto& [queue, rest] : rests) {
    // Each held queue's rest runs as a drain job of its own, so one queue's handler never delays
    // another's.
    WorkerPool::shared().submit(
        Priority::Default,
        [queue = std::move(queue), rest = std::move(rest)]() mutable { queue->finishHeld(rest); });
  }
}

}  // namespace platform::dispatch
