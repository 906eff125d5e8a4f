#pragma once
// WakeProbe: whether work handed to the main run loop from another thread wakes it. The main
// thread blocks in `runOnce` or `run` with nothing to do, asleep on its own wait or in poll(2)
// on its descriptor sources; a thread of the probe waits until the loop sleeps, then hands it
// the work (`post`), and a watchdog waits for the work to arrive. A loop sleeps until woken (no
// timer, no re-check), so a post that forgets to wake it shows as work that never arrives: after
// `kWakeBound` the watchdog brings the loop back and the probe reports it late. A real wake-up
// takes microseconds; the bound is generous, so load never reaches it. Made and run on the main
// thread.

#include <chrono>
#include <functional>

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
// work arrived within the bound. Whatever is left of it afterwards runs before this returns. A
// loop asleep in poll(2) is brought back after the bound by a byte on the probe's pipe, so a
// lost wake-up of either kind fails in bounded time.
bool arrivesPromptly(BlockedIn blocked, AsleepOn asleepOn,
                     const std::function<void(std::function<void()>)>& post);

}  // namespace testsupport
