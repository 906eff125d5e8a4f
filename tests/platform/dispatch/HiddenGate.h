#pragma once
// HiddenGate: a gate that blocks where the pool cannot see it (no BlockingScope). The pool grows
// no thread for a worker waiting here, so a handler waiting here holds its poller as a busy
// handler would.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dispatchtest {

class HiddenGate {
 public:
  // True when opened within `patience`.
  bool wait(std::chrono::seconds patience = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, patience, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace dispatchtest
