#pragma once
// The oracle of targets that hand their input to a process of their own, as the application
// does: what is judged is this process, the application's side. Its main run loop must keep
// answering (a probe thread posts to it and times every answer) and it must never hold more than
// a set memory; the child may crash, hang or grow until its limits end it, which is no finding.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/RunLoop.h"

class ParentOracle {
 public:
  static constexpr long kMaxResidentBytes = 1536L * 1024 * 1024;

  ParentOracle() : probe_([this] { probe(); }) {}
  ~ParentOracle() {
    stopping_ = true;
    probe_.join();
    // The probe's last post may still be queued: it runs before the oracle ends.
    platform::RunLoop::main()->runUntil([this] { return !waiting_.load(); });
    if (longestWait_.load() > kMaxWait * kSlowdown) __builtin_trap();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (usage.ru_maxrss * 1024L > kMaxResidentBytes) __builtin_trap();
  }
  ParentOracle(const ParentOracle&) = delete;
  ParentOracle& operator=(const ParentOracle&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMaxWait{500};
#ifdef NDEBUG
  static constexpr int kSlowdown = 1;
#else
  static constexpr int kSlowdown = 8;
#endif

  // Posts one task at a time and waits (spinning politely) until the main loop has run it.
  void probe() {
    while (!stopping_) {
      auto posted = Clock::now();
      waiting_ = true;
      platform::RunLoop::main()->perform([this] { waiting_ = false; });
      while (waiting_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted);
      if (!stopping_) longestWait_ = std::max(longestWait_.load(), waited);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::atomic<bool> stopping_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<std::chrono::milliseconds> longestWait_{std::chrono::milliseconds(0)};
  std::thread probe_;
};
