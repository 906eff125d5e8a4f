// The work meter's two budgets and their reserve: steps, and the thread's processor time judged
// on its own clock; past the main part of either, each unit of work takes only its share of what
// is left of the reserve, so a unit of a few steps after many dear ones still gets its share, and
// what cheap units leave goes to those after them.

#include <gtest/gtest.h>

#include <chrono>

#include "tagmanager/runtime/TAGThreadCpuLimit.h"
#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

using std::chrono::milliseconds;
using Duration = TAGWorkMeter::Duration;

// Spends the thread's processor time until it has spent `spent` more.
void spin(Duration spent) {
  const Duration until = TAGThreadCpuLimit::threadTime() + spent;
  volatile unsigned sink = 0;
  while (TAGThreadCpuLimit::threadTime() < until) sink = sink + 1;
}

TAGWorkMeter::Limits stepLimits(std::size_t steps, std::size_t reserve, std::size_t units) {
  TAGWorkMeter::Limits limits;
  limits.steps = steps;
  limits.reserveSteps = reserve;
  limits.units = units;
  return limits;
}

TEST(TAGThreadCpuLimitTest, PassesAtTheFirstQuestionAfterTheThreadsTimeReachesTheLimit) {
  TAGThreadCpuLimit limit(milliseconds(20));
  const Duration start = TAGThreadCpuLimit::threadTime();
  Duration spentAtPass{};
  while (true) {
    // The thread's time read before the question: if it had reached the limit, so must the
    // answer.
    const Duration before = TAGThreadCpuLimit::threadTime() - start;
    if (limit.passed()) {
      spentAtPass = before;
      break;
    }
    ASSERT_LT(before, milliseconds(20)) << "not passed though the thread's time reached it";
  }
  EXPECT_GE(limit.spent(), milliseconds(20));
  EXPECT_LT(spentAtPass, milliseconds(21));
  // Moved further, it has not passed until the thread's time reaches it again.
  limit.setLimit(limit.spent() + milliseconds(10));
  EXPECT_FALSE(limit.passed());
  spin(milliseconds(11));
  EXPECT_TRUE(limit.passed());
}

TEST(TAGWorkMeterTest, StepsPastTheBudgetSpendItAndItStaysSpent) {
  TAGWorkMeter meter(stepLimits(100, 0, 1));
  EXPECT_TRUE(meter.charge(100));
  EXPECT_FALSE(meter.charge(1));
  EXPECT_TRUE(meter.spent());
  EXPECT_STREQ(meter.spentReason(), TAGWorkMeter::kBudgetSpent);
  EXPECT_FALSE(meter.charge(1'000'000));
  EXPECT_EQ(meter.used(), 101u);
  // Bytes past what may still be paid are not counted as charged.
  EXPECT_FALSE(meter.chargeBytes(std::size_t{1} << 30));
  EXPECT_LT(meter.bytes(), 1'000u);
}

TEST(TAGWorkMeterTest, PastTheBudgetEachUnitTakesItsShareAndAUnitOfAFewStepsComesLastAndGetsIt) {
  // 100 units share a reserve of 1,600 steps: 16 each, and what a unit leaves goes to the rest.
  TAGWorkMeter meter(stepLimits(1'000, 1'600, 100));
  meter.charge(2'000);
  ASSERT_TRUE(meter.spent());
  EXPECT_TRUE(meter.mainSpent());
  for (int unit = 0; unit < 98; ++unit) {
    TAGWorkMeter::Share share(meter);
    EXPECT_FALSE(meter.spent());
    // A dear unit is cut at its share, however much it asks for.
    const std::size_t before = meter.used();
    EXPECT_FALSE(meter.chargeBytes(1'000'000));
    EXPECT_LE(meter.used() - before, 16u);
  }
  {
    TAGWorkMeter::Share cheap(meter);
    EXPECT_TRUE(meter.charge(2));
  }
  // The last one takes its share and what the cheap one left: nearly 30 steps, and nothing past
  // the main part and the reserve but the step it is cut on.
  TAGWorkMeter::Share last(meter);
  EXPECT_TRUE(meter.charge(28));
  EXPECT_FALSE(meter.charge(1'000));
  EXPECT_LE(meter.used(), 1'000u + 1'600 + 1);
}

TEST(TAGWorkMeterTest, AUnitBegunBeforeTheBudgetIsSpentMayFinishItsShareAndANestedOneNoMore) {
  TAGWorkMeter meter(stepLimits(1'000, 1'600, 100));
  meter.charge(995);
  {
    TAGWorkMeter::Share share(meter);
    EXPECT_TRUE(meter.charge(15));
    {
      // Nested in it: no further than the outer unit may go.
      TAGWorkMeter::Share nested(meter);
      EXPECT_FALSE(meter.charge(1));
    }
  }
  // Outside any unit the main part holds.
  EXPECT_TRUE(meter.spent());
  // Before the budget is spent, a unit works within the main part.
  TAGWorkMeter fresh(stepLimits(1'000, 1'600, 100));
  TAGWorkMeter::Share share(fresh);
  EXPECT_TRUE(fresh.charge(1'000));
  EXPECT_FALSE(fresh.charge(1));
}

TEST(TAGWorkMeterTest, ThreadTimePastItsBudgetSpendsItAndEachUnitThenTakesItsShareOfTheReserve) {
  TAGWorkMeter::Limits limits = stepLimits(1'000'000, 1'600, 4);
  limits.cpu = milliseconds(20);
  limits.cpuReserve = milliseconds(40);
  TAGWorkMeter meter(limits);
  spin(milliseconds(21));
  EXPECT_TRUE(meter.spent());
  EXPECT_STREQ(meter.spentReason(), TAGWorkMeter::kCpuSpent);
  EXPECT_TRUE(meter.mainSpent());
  {
    // A share of about 10 ms of the reserve, and of steps no more than a share either (400).
    TAGWorkMeter::Share share(meter);
    EXPECT_FALSE(meter.spent());
    EXPECT_FALSE(meter.charge(400));
    EXPECT_STREQ(meter.spentReason(), TAGWorkMeter::kBudgetSpent);
  }
  {
    // Steps taken within the main part count against the reserve once past the time's main
    // part: a third of what is left.
    TAGWorkMeter::Share share(meter);
    EXPECT_TRUE(meter.charge(399));
    EXPECT_FALSE(meter.charge(1));
  }
  {
    // About 19 ms: half of what is left for the two units to come.
    TAGWorkMeter::Share share(meter);
    spin(milliseconds(5));
    EXPECT_FALSE(meter.spent());
    spin(milliseconds(16));
    EXPECT_TRUE(meter.spent());
    EXPECT_STREQ(meter.spentReason(), TAGWorkMeter::kCpuSpent);
  }
}

}  // namespace
