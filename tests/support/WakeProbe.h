#pragma once
// WakeProbe: whether work handed to the main run loop from another thread wakes it. The main
// thread blocks in `runOnce` or `run` with nothing to do; a thread of the probe waits until the
// loop sleeps, then hands it the work (`post`), and a watchdog waits for the work to arrive. A
// loop sleeps until woken (no timer, no re-check), so a post that forgets to wake it shows as
// work that never arrives: after `kWakeBound` the watchdog stops the loop and the probe reports
// it late. A real wake-up takes microseconds; the bound is generous, so load never reaches it.
// Made and run on the main thread.

#include <chrono>
#include <functional>

namespace testsupport {

// How long work may take to reach a sleeping loop before it counts as lost.
inline constexpr std::chrono::seconds kWakeBound{5};

// How the main thread waits while the work is handed over.
enum class BlockedIn { RunOnce, Run };

// Hands work to the main loop by `post`, which is given the function the work must call on the
// loop's thread when it arrives; runs from another thread once the loop sleeps. True when the
// work arrived within the bound. Whatever is left of it afterwards runs before this returns.
bool arrivesPromptly(BlockedIn blocked, const std::function<void(std::function<void()>)>& post);

}  // namespace testsupport
