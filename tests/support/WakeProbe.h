#pragma once
// WakeProbe: whether work handed to the main run loop from another thread wakes it. The main
// thread blocks in `runOnce` or `run` with nothing to do, asleep on its own wait or in poll(2)
// on its descriptor sources; a thread of the probe waits until the loop sleeps, then hands it
// the work (`post`), and a watchdog waits for the work to arrive. A loop sleeps until woken (no
// re-check), so a post that forgets to wake it shows as work that never arrives: after
// `kWakeBound` the watchdog counts it late. A real wake-up takes microseconds; the bound is
// generous, so load never reaches it. These probes are made and run on the main thread.
//
// The loop is then brought back by ways that do not go through the wake-up under test: in
// poll(2), a byte on a pipe of the probe's own; on its own wait, a timer of the probe's own,
// which under the system clock ends the wait by itself (a stop, which goes through the loop's
// wake-up, is tried as well). A loop that nothing brings back (a manual clock leaves the timer
// no say) ends the process, naming the lost wake-up, rather than hang the test.
//
// Another thread's loop (`servedPromptly`) has no way back but its own wake-ups: a test that hands
// it work and waits is given the bound, then the loop is stopped (which brings it back when the
// lost wake-up is not the stop's), and the process ends naming the lost wake-up when that fails
// too, rather than the test waiting for ever.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"

namespace testsupport {

// How long work may take to reach a sleeping loop before it counts as lost.
inline constexpr std::chrono::seconds kWakeBound{5};

// How the main thread waits while the work is handed over.
enum class BlockedIn { RunOnce, Run };
// What the loop sleeps on: its own wait when it watches no descriptor, or poll(2) when a
// descriptor source is scheduled in its mode (the probe schedules one of its own, on a pipe
// nobody writes, for the time of the probe). Each has its own wake-up.
enum class AsleepOn { ItsOwnWait, Descriptors };

// Hands work to the main loop by `post`, which is given the function the work must call on the
// loop's thread when it arrives; runs from another thread once the loop sleeps. True when the
// work arrived within the bound. Whatever is left of it afterwards runs before this returns.
// `way` names the way into the loop, for the report of a loop nothing could bring back.
bool arrivesPromptly(BlockedIn blocked, AsleepOn asleepOn, const std::string& way,
                     const std::function<void(std::function<void()>)>& post);

// Whether `wake`, run from another thread once the main loop sleeps, ends `run`: a run call of the
// main loop on its own wait that nothing else ends (a `runOnce` to a deadline a manual clock
// reaches). True when `run` returned within the bound; a loop not back by then is stopped, and the
// process ends naming `way` when nothing brings it back.
bool returnsPromptly(const std::string& way, const std::function<void()>& run,
                     const std::function<void()>& wake);

// Whether `call`, run on the calling thread, returns within the bound: it hands work to `loop`,
// the run loop of another thread, and waits for it (`performAndWait`, a promise the work keeps, a
// stop and a join). A loop not back by then is stopped, and the process ends naming `way` when
// `call` still does not return. Any thread but the loop's may call it.
bool servedPromptly(const std::string& way, const std::weak_ptr<platform::RunLoop>& loop,
                    const std::function<void()>& call);

}  // namespace testsupport
