#pragma once
// WorkInFlight: one count of the work that goes on in real time anywhere in the platform layer:
// HTTP transfers (started, their end not yet delivered, not cancelled; besides their own count)
// and operations on operation queues (added, not yet finished nor dropped with their queue),
// each counted from when it is queued until it has ended, and the worker pool, counted as one while
// any of its jobs waits or runs (so its hot path touches this count only when it falls idle or
// wakes).
//
// Work hands work on: an engine's job queues an operation and ends, an operation starts a
// transfer, a transfer's last delivery queues a job. Each counts the new work before its own
// ends, so this one count never reads zero in between. Separate counts per kind, read one after
// the other, could: the job queues its operation after the operations were read and ends before
// the jobs are, and all read zero while a request is about to go out. A caller that moves a
// manual clock only while nothing goes on (the scripted road) reads this count.

#include <cstddef>

namespace platform {

class WorkInFlight {
 public:
  // One more piece of work is under way.
  static void begin(std::size_t count = 1);
  // `count` pieces have ended.
  static void end(std::size_t count = 1);
  static std::size_t count();
};

}  // namespace platform
