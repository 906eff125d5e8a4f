// A guarded value: whole reads and writes, an exchange and an update that lose nothing to
// threads racing on it (ThreadSanitizer runs this too).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Guarded.h"

namespace {

using platform::Guarded;

TEST(GuardedTest, ReadsWritesAndExchangesWholeValues) {
  Guarded<std::string> text;
  EXPECT_EQ(text.get(), "");
  text.set("first");
  EXPECT_EQ(text.exchange("second"), "first");
  EXPECT_EQ(text.get(), "second");
  EXPECT_EQ(text.update([](std::string& value) { return value.size(); }), 6u);

  Guarded<std::function<int()>> handler;
  EXPECT_FALSE(handler.get());
  handler.set([] { return 7; });
  EXPECT_EQ(handler.get()(), 7);
}

// Threads racing on one value: every update counted once, and each exchange hands back a value
// some thread set, each of them exactly once.
TEST(GuardedTest, UpdatesAndExchangesFromManyThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Guarded<long> count{0};
  Guarded<int> last{-1};
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        count.update([](long& value) { return ++value; });
        seen[t].push_back(last.exchange(t * kRounds + i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count.get(), long{kThreads} * kRounds);
  std::vector<int> handedBack(kThreads * kRounds, 0);
  handedBack.push_back(0);  // for the first value, -1, at the end
  for (const auto& values : seen) {
    for (int value : values) ++handedBack[value < 0 ? kThreads * kRounds : value];
  }
  ++handedBack[last.get()];
  for (int value : handedBack) EXPECT_EQ(value, 1);
}

}  // namespace
