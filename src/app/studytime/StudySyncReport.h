#pragma once
// StudySyncReport: what became of the study minutes pending on the device when a sync ran, for
// the learner to be told: what the server accepted, what waits for its confirmation, what
// belongs to lectures no longer in the learner's course list (it cannot be synchronised until
// the course is back), and what stays on the device for a later sync (refused, or not sent).

#include <cstdint>

struct StudySyncReport {
  // Credited by the server in this sync.
  std::int64_t minutesAccepted = 0;
  // Sent in an upload whose outcome is in doubt, of lectures the course tree holds: a later
  // tree tells whether the server credited them. With them, the seconds heard since on those
  // lectures, which go only once that is told. Counted as the unsent total is (the seconds over
  // sixty, truncated), so that this line and the next add up to it.
  std::int64_t minutesInDoubt = 0;
  // In doubt, of lectures the learner's course tree no longer holds, and the seconds heard since
  // on them: nothing can tell their fate, nor send them again, until the course is back. The
  // unsent total's minutes of every batch in doubt, less those above.
  std::int64_t minutesOutsideTree = 0;
  // Pending when the sync ran and not credited: refused, or not sent after a failed upload. The
  // seconds those lectures hold on the device, counted as the unsent total is and after the two
  // lines above (the unsent total's minutes of them and the batches in doubt, less theirs), so
  // that the three add up to it and none shows a minute the total does not.
  std::int64_t minutesKept = 0;
  // Lectures whose own upload the server refused as too long (their minutes stay on the device,
  // counted here rather than above: a later sync to the same server cannot do better).
  int lecturesTooLong = 0;

  // Every pending minute was accepted.
  bool everythingAccepted() const {
    return minutesInDoubt == 0 && minutesOutsideTree == 0 && minutesKept == 0 &&
           lecturesTooLong == 0;
  }
};
