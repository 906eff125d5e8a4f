#pragma once
// UploadGrace: when a course tree may say that a batch in doubt was not credited.
//
// A server can go on processing an upload after its connection died (the client timed out, the
// network dropped, the process was killed). A tree fetched meanwhile shows no rise for a batch
// the server is about to credit; releasing the batch on its word would send the seconds again.
// So a tree releases a lecture of a batch only when its fetch started at least the grace time
// after the latest instant the batch's connection can have been alive. Either of two measures
// shows that:
// - the stored one, for a batch of an earlier run: its rows keep when it went out, moved to when
//   its connection ended once that was heard (`stamp`); a tree fetched the grace time after
//   that, as the device clock reads it (`reading`), may release it. A batch whose answer was
//   lost (a 503, a time-out) thus goes again at the first sync after its grace, however short
//   each run. It counts only where the device clock has not gone back since: a stamp not
//   earlier than this launch's date says it has, and then this run's measure decides alone;
// - this run's own, on the monotonic clock: a batch of an earlier run lost its connection before
//   this run started, and a batch of this run that ended in doubt lost it when it ended.
// A tree fetched sooner may still settle the batch (the server's minutes rose), never release
// it.
//
// Within a run, a stamp is never earlier and a reading never later than the launch's date plus
// the monotonic time since: a device clock set back or forward in a run can only delay a
// release. A clock set back between runs makes a later reading smaller, so the stored measure
// waits the longer, never less. The limits: a clock set forward while the application was not
// running shortens the stored measure by as much (nothing that survives a restart can tell);
// a process killed with its upload in flight leaves the send time, and its connection may have
// been alive until the kill; a server that credits later than the grace time after the
// connection died can still be credited twice. Only a key the server checks could rule those
// out.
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
  // Seconds since 1970 of `instant`'s date.
  static std::int64_t storedTime(const Instant& instant);

  static UploadGrace& shared();

  // What the store keeps for a batch that went out, or whose connection ended, at `instant`
  // (seconds since 1970): never earlier than the device clock, nor than this run's launch date
  // plus the monotonic time since.
  std::int64_t stamp(const Instant& instant);
  // The device clock at `instant`, never later than this run's launch date plus the monotonic
  // time since.
  std::int64_t reading(const Instant& instant);

  // This run's upload ended without a readable answer now.
  void uploadEndedInDoubt();
  // A new run of the application starts now: the launch says so, and a test that plays a
  // restart in one process. Until then the run is taken to start at the first use.
  void newRun();
  // Whether a tree whose fetch started at `fetched` may release a lecture of a batch whose rows
  // keep `stamped` (absent for a row older releases marked).
  bool lateEnough(std::optional<std::int64_t> stamped, const Instant& fetched);

 private:
  UploadGrace();
  // The start of the run read on the shared clock; a clock put in place since (a test's) starts
  // a new run.
  const Instant& launch();
  // `instant` as the launch's date plus the monotonic time since the launch.
  platform::Date sinceLaunch(const Instant& instant);

  // Main thread only: when this run started, the latest instant a connection of a batch in
  // doubt can have been alive, as this run knows it, and the clock both were read on.
  Instant launch_;
  platform::MonoTime floor_;
  std::weak_ptr<platform::Clock> clock_;
};
