#pragma once
// TAGWorkMeter: the work one evaluation (one event's rules and tags, or one macro's value) has
// done, counted in steps rather than time, so that the same container is cut at the same point
// on every machine and at any load: each predicate met and each expansion made is one step, and
// a regular expression pays for the matching it does (`kStepsPerRegexUnit` for each unit of
// its own step count). Past `limit` steps the meter is spent and the evaluation stops working.
//
// It also counts cuts: answers given without the work that would decide them (the meter spent,
// a regular expression at its own step limit, an expansion nested too deep). Code that may be
// deep inside a call (a regular expression in a macro a predicate reads) reports a cut through
// the meter of the evaluation running on its thread (`current`), and the runtime compares the
// count before and after a call to learn whether that call's answer was cut short.
//
// One evaluation, one thread: a meter is not shared between threads.

#include <cstddef>
#include <cstdint>
#include <string>

class TAGWorkMeter {
 public:
  // Steps charged for one unit of a regular expression's own step count (ICU's time units:
  // 10,000 matching steps each). A unit of backtracking takes about as long as 150 predicates or
  // expansions, so a step of either kind is worth about the same time.
  static constexpr std::size_t kStepsPerRegexUnit = 150;

  // The reasons of cuts, as log lines give them.
  static constexpr const char* kBudgetSpent = "the evaluation's step budget ran out";
  static constexpr const char* kTimeSpent = "the evaluation's time limit ran out";
  static constexpr const char* kRegexLimit = "a regular expression reached its step limit";
  static constexpr const char* kTooDeep = "macro expansion nested too deep";

  explicit TAGWorkMeter(std::size_t limit) : limit_(limit) {}
  TAGWorkMeter(const TAGWorkMeter&) = delete;
  TAGWorkMeter& operator=(const TAGWorkMeter&) = delete;

  // Counts `steps` more; false once the total is past the limit (it stays spent).
  bool charge(std::size_t steps);
  bool spent() const { return used_ > limit_; }
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }

  // An answer was given without the work that would decide it; `reason` (a literal) says why.
  void noteCut(const char* reason);
  std::uint64_t cuts() const { return cuts_; }
  // The reason of the latest cut; "" before any.
  const char* lastCutReason() const { return lastCutReason_; }

  // The meter of the evaluation running on this thread, or null outside one.
  static TAGWorkMeter* current();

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

 private:
  const std::size_t limit_;
  std::size_t used_ = 0;
  std::uint64_t cuts_ = 0;
  const char* lastCutReason_ = "";
};
