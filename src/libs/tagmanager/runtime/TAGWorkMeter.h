#pragma once
// TAGWorkMeter: the work one evaluation (one event's rules and tags, or one macro's value) has
// done, and whether it may do more. Two budgets bound it. Steps, for memory and so that a
// container is cut at the same point on every machine: each rule walked, predicate met and
// expansion made is one step; bytes rendered, copied or searched cost a step for every
// `kBytesPerStep` of them; a regular expression pays for its backtracking (`kStepsPerRegexUnit`
// for each unit of ICU's step count), and its compile and what it may compare before its first
// callback before they run (TAGRegexCost). And the processor time of the evaluating thread
// (TAGThreadCpuLimit), for what steps do not see (a literal compared at every place of a long
// subject, a pattern's compile): it is judged at every step, and inside every search at ICU's
// callbacks (every 10,000 backtracking steps, every 64th place a search starts from), so an
// evaluation ends within one step, or one stretch of ICU's work bounded before it ran, of its
// time.
//
// Each budget has a main part and a reserve. Work goes on from the main part until it is spent;
// past it, each unit of work (a predicate a rule meets, a tag that fires: `Share`) may still take
// its share of the reserve: what is left of it over the units still to come (at most
// `Limits::units` in all), so that what one unit leaves goes to those after it and a predicate
// or a tag of a few steps is still worked out after hostile ones spent the main part, while one
// that needs more is cut at its share. A unit that starts before the main part of the steps is
// spent may use its share of steps past it. Nothing goes past the main part and the reserve
// together.
//
// It also bounds what an evaluation may build: no value larger than `kMaxValueBytes` (serialised,
// every shared part written out: the measure container loading uses) is made or handed to a
// call, and no call is handed more than `kMaxCallInputBytes` in all. A value that would grow past
// either is a cut.
//
// It counts cuts: answers given without the work that would decide them (a budget spent, a
// regular expression at its own step limit or too costly to run, an expansion nested too deep, a
// value past its size). Code that may be deep inside a call (a regular expression in a macro a
// predicate reads) reports a cut through the meter of the evaluation running on its thread
// (`current`), and the runtime compares the count before and after a call to learn whether that
// call's answer was cut short.
//
// One evaluation, one thread: a meter is made, charged and asked on the thread that evaluates.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tagmanager/runtime/TAGThreadCpuLimit.h"

class TAGWorkMeter {
 public:
  using Duration = std::chrono::nanoseconds;

  // Steps charged for one unit of a regular expression's own step count (ICU's time units:
  // 10,000 backtracking steps each). A unit of backtracking takes about as long as 150
  // predicates or expansions, so a step of either kind is worth about the same time.
  static constexpr std::size_t kStepsPerRegexUnit = 150;
  // Bytes rendered, copied or searched for one step. Copying or searching 64 bytes takes far less
  // than a predicate step; charged this dearly, an evaluation also builds at most 64 bytes for
  // each step of its budget.
  static constexpr std::size_t kBytesPerStep = 64;
  // The largest value an evaluation builds or hands to a call: the 1 MiB a value of a container
  // may have when it is loaded. Its text is at most twice as long.
  static constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;
  // The most one call is handed in all its properties: what a whole container may hold.
  static constexpr std::size_t kMaxCallInputBytes = std::size_t{4} << 20;
  // A time no evaluation reaches: the thread's time unbounded.
  static constexpr Duration kNoCpuLimit = Duration::max() / 4;

  // What an evaluation may take: the main part and the reserve of each budget, and how many
  // units of work at most share the reserve. It takes at most the two parts of each, and one step
  // or one bounded stretch of ICU's work more.
  struct Limits {
    std::size_t steps = 0;
    std::size_t reserveSteps = 0;
    Duration cpu = kNoCpuLimit;
    Duration cpuReserve = Duration::zero();
    std::size_t units = 1;
  };

  // The reasons of cuts, as log lines give them.
  static constexpr const char* kBudgetSpent = "the evaluation's step budget ran out";
  static constexpr const char* kCpuSpent = "the evaluation's processor time ran out";
  static constexpr const char* kRegexLimit = "a regular expression reached its step limit";
  static constexpr const char* kRegexTooCostly = "a regular expression would cost too much to run";
  static constexpr const char* kTooDeep = "macro expansion nested too deep";
  static constexpr const char* kTooBig = "a value grew past its size limit";

  explicit TAGWorkMeter(const Limits& limits);
  TAGWorkMeter(const TAGWorkMeter&) = delete;
  TAGWorkMeter& operator=(const TAGWorkMeter&) = delete;

  // Counts `steps` more; false once the work may not go on (`spent`).
  bool charge(std::size_t steps);
  // Charges the steps `bytes` rendered, copied or searched cost (a step for every
  // `kBytesPerStep` of all the bytes charged so far); false as `charge`.
  bool chargeBytes(std::size_t bytes);
  // True when the steps or the thread's time are past what the work under way may take (the
  // main part, or a unit's share of the reserve): asked at every step.
  bool spent();
  // Which budget `spent` last found spent: kBudgetSpent or kCpuSpent.
  const char* spentReason() const { return spentReason_; }
  // Whether the main part of either budget has been found spent, and of the time.
  bool mainSpent() const { return used_ > limits_.steps || cpuMainPassed_; }
  bool cpuMainSpent() const { return cpuMainPassed_; }
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limits_.steps; }
  Duration cpuLimit() const { return limits_.cpu; }
  // The bytes charged so far that the work could still pay for when charged: bytes charged past
  // what the budget (or a unit's share) has left are not counted.
  std::uint64_t bytes() const { return bytes_; }

  // Notes the size of a value the evaluation built or handed to a call; false (a cut, counted
  // with its reason) when it is past `limit`.
  bool admitValue(std::size_t size, std::size_t limit = kMaxValueBytes);
  // The largest value admitted so far.
  std::size_t largestValue() const { return largestValue_; }

  // An answer was given without the work that would decide it; `reason` (a literal) says why.
  void noteCut(const char* reason);
  std::uint64_t cuts() const { return cuts_; }
  // The reason of the latest cut; "" before any.
  const char* lastCutReason() const { return lastCutReason_; }

  // The meter of the evaluation running on this thread, or null outside one.
  static TAGWorkMeter* current();
  // Notes a cut on the current meter, if there is one.
  static void noteCutOnCurrent(const char* reason);

  // Makes a meter the thread's current one for as long as the scope lives (scopes nest: an
  // event pushed from inside a tag has a meter of its own).
  class Scope {
   public:
    explicit Scope(TAGWorkMeter& meter);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TAGWorkMeter* const previous_;
  };

  // One unit of work for as long as the scope lives: it may take its share of the reserve past
  // the main part. A unit nested in another is part of it: no more than the outer one may.
  class Share {
   public:
    explicit Share(TAGWorkMeter& meter);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    TAGWorkMeter& meter_;
    const std::size_t stepLimit_;
    const std::size_t stepBound_;
    const Duration cpuLimit_;
    const Duration cpuBound_;
    // Begun outside any other unit; begun once the main part of a budget was spent.
    const bool outermost_;
    bool pastMain_ = false;
    const std::size_t usedBefore_;
  };

 private:
  const Limits limits_;
  // The most work may ever reach: the main part and the reserve.
  const std::size_t stepCeiling_;
  const Duration cpuCeiling_;
  // What the work under way may reach (the main part, or a unit's share; the thread's time in
  // `cpu_`), and what a unit nested in it may reach at most (the ceiling outside any unit).
  std::size_t stepLimit_;
  std::size_t stepBound_;
  TAGThreadCpuLimit cpu_;
  Duration cpuBound_;
  // Units begun outside any other, how deep units are nested now, and the steps units have taken
  // from the reserve.
  std::size_t unitsBegun_ = 0;
  std::size_t unitDepth_ = 0;
  std::size_t reserveUsed_ = 0;
  bool cpuMainPassed_ = false;
  const char* spentReason_ = kBudgetSpent;
  std::size_t used_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t largestValue_ = 0;
  std::uint64_t cuts_ = 0;
  const char* lastCutReason_ = "";
};
