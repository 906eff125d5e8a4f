// Work that reaches the main queue from another thread wakes the main run loop at once, whichever
// way it comes: queued, released by a resume, notified by a group, or after a delay; asleep on its
// own wait or in poll(2) on a descriptor source. A sleeping loop looks at nothing until woken, so
// a way that forgets to wake it shows as work that arrives late (tests/support/WakeProbe.h).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "support/WakeProbe.h"

using namespace platform;
using namespace platform::dispatch;
using testsupport::arrivesPromptly;
using testsupport::AsleepOn;
using testsupport::BlockedIn;

namespace {

using Arrive = std::function<void()>;

struct Way {
  std::string name;
  // Prepares on the main thread; returns the post the other thread makes.
  std::function<std::function<void(Arrive)>()> prepare;
};

std::vector<Way> waysOntoTheMainQueue() {
  using Post = std::function<void(Arrive)>;
  return {
      {"async", []() -> Post { return [](Arrive arrive) { Queue::main()->async(arrive); }; }},
      {"async, then resumed",
       []() -> Post {
         Queue::main()->suspend();
         return [](Arrive arrive) {
           Queue::main()->async(arrive);
           Queue::main()->resume();
         };
       }},
      {"a group's notification",
       []() -> Post {
         return [](Arrive arrive) {
           auto group = Group::make();
           group->enter();
           group->notify(Queue::main(), arrive);
           group->leave();
         };
       }},
      {"after no delay",
       []() -> Post {
         return [](Arrive arrive) { Queue::main()->after(Duration::zero(), arrive); };
       }},
      {"from a serial queue's work",
       []() -> Post {
         return [](Arrive arrive) {
           Queue::serial("hand-over")->async([arrive] { Queue::main()->async(arrive); });
         };
       }},
  };
}

void expectEveryWayWakes(BlockedIn blocked) {
  for (AsleepOn asleepOn : {AsleepOn::ItsOwnWait, AsleepOn::Descriptors}) {
    for (const Way& way : waysOntoTheMainQueue()) {
      SCOPED_TRACE(way.name + (asleepOn == AsleepOn::Descriptors ? ", asleep in poll" : ""));
      EXPECT_TRUE(arrivesPromptly(blocked, asleepOn, way.name, way.prepare()));
    }
  }
}

TEST(MainQueueWakeTest, WorkFromAnotherThreadWakesAMainLoopAsleepInRunOnce) {
  expectEveryWayWakes(BlockedIn::RunOnce);
}

TEST(MainQueueWakeTest, WorkFromAnotherThreadWakesAMainLoopAsleepInRun) {
  expectEveryWayWakes(BlockedIn::Run);
}

}  // namespace
