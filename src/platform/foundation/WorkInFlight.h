#pragma once
// WorkInFlight: one count of the work that goes on in real time anywhere in the platform layer:
// HTTP transfers and operations on operation queues, each counted from when it is queued until
// it has ended (besides its own kind's count), and the worker pool, counted as one while any of
// its jobs waits or runs (so its hot path touches this count only when it falls idle or wakes).
//
// Work hands work on: an engine's job queues an operation and ends, an operation starts a
// transfer, a transfer's last delivery queues a job. Each counts the new work before its own
// ends, so this one count never reads zero in between. Reading the kinds' counts one after the
// other can: the job queues its operation after the operations were read and ends before the
// jobs are, and the three read zero while a request is about to go out. A caller that moves a
// manual clock only while nothing goes on (the scripted road) reads this count alone.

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
