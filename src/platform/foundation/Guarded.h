#pragma once
// Guarded: a value and the mutex that guards it, for a field only ever read or written whole
// (a flag, a handler, a setting). Each accessor takes the mutex for just that access, so a class
// needs no locked getter and setter of its own, and the thread-safety analysis checks every use
// here, where the value is annotated:
//
//   platform::Guarded<bool> open_{false};
//   bool isOpen() const { return open_.get(); }
//   void close() { open_.set(false); }
//
// A field that is read and changed together with others under one lock stays a GUARDED_BY field
// beside its class's own mutex: Guarded is for the value that stands alone. `get` hands out a
// copy, so a callback kept here is run after the lock is let go, never under it.

#include <utility>

#include "platform/foundation/Mutex.h"

namespace platform {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy of the value as it is now.
  T get() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return value_;
  }

  void set(T value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
  }

  // Sets `value` and hands back the value it replaced, in one step.
  T exchange(T value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::swap(value_, value);
    return value;
  }

  // Runs `change` on the value under the lock and hands back what it returns: for a
  // read-modify-write of this one value (a count, a test-and-set). `change` must not call back
  // into this object.
  template <typename Change>
  auto update(Change&& change) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::forward<Change>(change)(value_);
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

}  // namespace platform
