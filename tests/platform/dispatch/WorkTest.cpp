// Work: the callable queues keep. Small closures live inside it, large ones on the heap; either
// way each captured value exists exactly once per copy, and goes when its last holder does.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Work.h"

using platform::dispatch::Work;

namespace {

// Counts the live copies of whatever a closure captures, and carries `Size` bytes besides.
template <std::size_t Size>
struct Payload {
  std::shared_ptr<int> tracker;
  std::array<char, Size> bytes{};
};

template <std::size_t Size>
void checkLifetimes() {
  auto tracker = std::make_shared<int>(0);
  int calls = 0;
  {
    Work work = [payload = Payload<Size>{tracker}, &calls] { calls += payload.tracker ? 1 : 0; };
    EXPECT_EQ(tracker.use_count(), 2) << Size;
    Work copy = work;
    EXPECT_EQ(tracker.use_count(), 3) << Size;
    Work moved = std::move(work);
    EXPECT_FALSE(work) << Size;
    EXPECT_EQ(tracker.use_count(), 3) << Size;
    copy();
    moved();
    EXPECT_EQ(calls, 2) << Size;
    moved = nullptr;
    EXPECT_EQ(tracker.use_count(), 2) << Size;
    Work& same = copy;
    copy = std::move(same);  // a move onto itself keeps the callable
    EXPECT_TRUE(copy) << Size;
    Work other = [] {};
    other = copy;  // copy assignment over a callable held already
    EXPECT_EQ(tracker.use_count(), 3) << Size;
  }
  EXPECT_EQ(tracker.use_count(), 1) << Size;
}

// In place (a pointer's worth, two shared pointers, the most that fits) and on the heap (just
// over, well over).
TEST(WorkTest, CopiesMovesAndDestroysWhatItHolds) {
  checkLifetimes<8>();
  checkLifetimes<24>();
  checkLifetimes<Work::kInlineSize - sizeof(std::shared_ptr<int>) - sizeof(int*)>();
  checkLifetimes<Work::kInlineSize>();
  checkLifetimes<512>();
}

TEST(WorkTest, EmptyCallablesMakeAnEmptyWork) {
  EXPECT_FALSE(Work());
  EXPECT_FALSE(Work(nullptr));
  EXPECT_FALSE(Work(std::function<void()>()));
  void (*none)() = nullptr;
  EXPECT_FALSE(Work(none));
  EXPECT_TRUE(Work(std::function<void()>([] {})));
  EXPECT_TRUE(Work() == nullptr);
}

TEST(WorkTest, ACallableReturningAValueRunsAndItsValueIsDropped) {
  int calls = 0;
  Work work = [&calls] { return ++calls; };
  work();
  work();
  EXPECT_EQ(calls, 2);
}

// What a closure changes in itself stays changed for the next call, as with std::function.
TEST(WorkTest, AMutableClosureKeepsItsStateBetweenCalls) {
  std::string seen;
  Work work = [n = 0, &seen]() mutable { seen += std::to_string(++n); };
  work();
  work();
  EXPECT_EQ(seen, "12");
}

}  // namespace
