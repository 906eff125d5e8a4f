/*
 * Holds at most one accepted batch whose settlement could not be written. `keep` replaces any
 * batch already held, and `write` retries the settlement, dropping the batch only once it has
 * settled.
 */
#include "studytime/WaitingSettlement.h"

#include "platform/foundation/Thread.h"

WaitingSettlement& WaitingSettlement::shared() {
  static WaitingSettlement* instance = new WaitingSettlement();
  return *instance;
}

void WaitingSettlement::keep(StudyBatch batch) {
  platform::assertMainThread("WaitingSettlement::keep");
  batch_ = std::move(batch);
}

bool WaitingSettlement::isWaiting() const {
  platform::assertMainThread("WaitingSettlement::isWaiting");
  return batch_.has_value();
}

void WaitingSettlement::clear() {
  platform::assertMainThread("WaitingSettlement::clear");
  batch_.reset();
}

bool WaitingSettlement::write() {
  platform::assertMainThread("WaitingSettlement::write");
  if (!batch_) return true;
  // On failure the batch stays held, so the next write that succeeds can try again.
  if (!batch_->settle()) return false;
  batch_.reset();
  return true;
}
