#pragma once
// UploadGrace: when a course tree may say that a batch in doubt was not credited.
//
// A server can go on processing an upload after its connection died (the client timed out, the
// network dropped, the process was killed). A tree fetched meanwhile shows no rise for a batch
// the server is about to credit; releasing the batch on its word would send the seconds again.
// So a tree releases a lecture of a batch only when its fetch started at least the grace time
// after the latest instant the batch's connection can have been alive:
// - when the batch went out, as marked with it in the store (seconds since 1970); and
// - what this run knows on top: a batch of an earlier run lost its connection before this run
//   started, and a batch of this run that ended in doubt lost it when it ended.
// A tree fetched sooner may still settle the batch (the server's minutes rose), never release
// it. A server that credits later than the grace time after the connection died can still be
// credited twice; only a key the server checks could rule that out.
//
// One for the process (`shared()`). Main thread only (checked in debug builds).

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Value.h"

class UploadGrace {
 public:
  // At least twice the request time-out (the net layer checks), with room for a slow server.
  static constexpr std::int64_t kGraceSeconds = 180;

  // An instant on both readings of the shared clock: the date for what the store keeps, the
  // monotonic time for what this run measures (a device clock set back or forward moves
  // only the first).
  struct Instant {
    platform::Date date;
    platform::MonoTime mono;
  };
  static Instant now();
  // Seconds since 1970 of `instant`, as the store keeps a batch's time.
  static std::int64_t storedTime(const Instant& instant);

  static UploadGrace& shared();

  // This run's upload ended without a readable answer now.
  void uploadEndedInDoubt();
  // A new run of the application starts now: the launch says so, and a test that plays a
  // restart in one process. Until then the run is taken to start at the first use.
  void newRun();
  // Whether a tree whose fetch started at `fetched` may release a lecture of a batch that went
  // out at `sentTime` (as the store keeps it; absent for a row older releases marked).
  bool lateEnough(std::optional<std::int64_t> sentTime, const Instant& fetched);

 private:
  UploadGrace();
  // The floor read on the shared clock; a clock put in place since (a test's) starts a new run.
  const platform::MonoTime& floor();

  // Main thread only: the latest instant a connection of a batch in doubt can have been alive,
  // as this run knows it, and the clock it was read on.
  platform::MonoTime floor_;
  std::weak_ptr<platform::Clock> clock_;
};
