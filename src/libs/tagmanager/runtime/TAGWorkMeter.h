#pragma once
// TAGWorkMeter: the work one evaluation (one event's rules and tags, or one macro's value) has
// done, counted in steps rather than time, so that the same container is cut at the same point
// on every machine and at any load. A step is paid for what it does: each rule walked, predicate
// met and expansion made is one step; bytes rendered, copied or searched cost a step for every
// `kBytesPerStep` of them; a regular expression pays for the matching it does
// (`kStepsPerRegexUnit` for each unit of its own step count). Past `limit` steps the meter is
// spent and the evaluation stops working.
//
// It also bounds what an evaluation may build: no value larger than `kMaxValueBytes` (serialised,
// every shared part written out: the measure container loading uses) is made or handed to a
// call, and no call is handed more than `kMaxCallInputBytes` in all. A value that would grow past
// either is a cut.
//
// It counts cuts: answers given without the work that would decide them (the meter spent, a
// regular expression at its own step limit, an expansion nested too deep, a value past its
// size). Code that may be deep inside a call (a regular expression in a macro a predicate reads)
// reports a cut through the meter of the evaluation running on its thread (`current`), and the
// runtime compares the count before and after a call to learn whether that call's answer was cut
// short.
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
  // Bytes rendered, copied or searched for one step. Copying or searching 64 bytes takes far less
  // than a predicate step; charged this dearly, an evaluation also builds at most 64 bytes for
  // each step of its budget.
  static constexpr std::size_t kBytesPerStep = 64;
  // The largest value an evaluation builds or hands to a call: the 1 MiB a value of a container
  // may have when it is loaded. Its text is at most twice as long.
  static constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;
  // The most one call is handed in all its properties: what a whole container may hold.
  static constexpr std::size_t kMaxCallInputBytes = std::size_t{4} << 20;

  // The reasons of cuts, as log lines give them.
  static constexpr const char* kBudgetSpent = "the evaluation's step budget ran out";
  static constexpr const char* kRegexLimit = "a regular expression reached its step limit";
  static constexpr const char* kTooDeep = "macro expansion nested too deep";
  static constexpr const char* kTooBig = "a value grew past its size limit";

  explicit TAGWorkMeter(std::size_t limit) : limit_(limit) {}
  TAGWorkMeter(const TAGWorkMeter&) = delete;
  TAGWorkMeter& operator=(const TAGWorkMeter&) = delete;

  // Counts `steps` more; false once the total is past the limit (it stays spent).
  bool charge(std::size_t steps);
  // Charges the steps `bytes` rendered, copied or searched cost (a step for every
  // `kBytesPerStep` of all the bytes charged so far); false as `charge`.
  bool chargeBytes(std::size_t bytes);
  bool spent() const { return used_ > limit_; }
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }
  // All bytes charged so far.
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

 private:
  const std::size_t limit_;
  std::size_t used_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t largestValue_ = 0;
  std::uint64_t cuts_ = 0;
  const char* lastCutReason_ = "";
};
