// The runtime's promise against containers made to cost: `evaluateTags` never throws, no event
// of any container takes more memory than the work it was charged for allows (TAGRuntime: an
// evaluation builds no more than TAGWorkMeter::kBytesPerStep bytes for a step), nor more of its
// thread's processor time than the runtime's bound and reserve and one bounded stretch of work
// past them, while the honest tag beside the hostile rules fires on every event. Containers come
// from a seeded generator, in the tag runtime fuzz target's input format: `make test` runs a
// fixed seed, `make fuzz` a longer run from a seed of its own (CHENGHENG_HOSTILE_SEED,
// CHENGHENG_HOSTILE_CONTAINERS). A container that breaks the promise is written out, to be
// replayed by the fuzz target.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/BuildSlowdown.h"
#include "support/heap/HeapCounter.h"
#include "tagmanager/TagFiringCounter.h"
#include "tagmanager/TagHitCounter.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagValues.h"
#include "tagmanager/budget/HostileContainer.h"
#include "tagmanager/container/TAGPServingRoot.h"
#include "tagmanager/container/TAGResourceUtil.h"
#include "tagmanager/manager/TAGDataLayer.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/runtime/TAGWorkMeter.h"
#include "tagmanager/tags/TAGArbitraryPixel.h"

namespace {

using namespace tagtest;
using testsupport::HeapCounter;
using testsupport::kBuildSlowdown;

std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// What an evaluation may take past its bound and reserve: the one piece of work running when
// they pass (a compile or a stretch of a search bounded before it ran, a call's work on the bytes
// it was handed), longer in slower builds.
constexpr std::chrono::nanoseconds kOvershoot = std::chrono::milliseconds(100) * kBuildSlowdown;
// What an evaluation may hold besides what it was charged for: the texts its calls render from
// the values they are handed (charged once, held twice), and a few values of bookkeeping.
constexpr std::size_t kHeapBase = std::size_t{24} << 20;

// What one evaluation used, and whether it kept to what it was charged.
struct Measured {
  std::chrono::nanoseconds cpu{};
  std::chrono::nanoseconds cpuBound{};
  std::size_t heapGrowth = 0;
  TAGRuntime::Work work;
  bool threw = false;

  std::size_t heapAllowed() const {
    return 2 * (TAGWorkMeter::kBytesPerStep * work.steps + work.bytes) + kHeapBase;
  }
  std::chrono::nanoseconds cpuAllowed() const { return cpuBound + kOvershoot; }
  bool kept() const { return !threw && heapGrowth <= heapAllowed() && cpu <= cpuAllowed(); }
  std::string describe() const {
    return std::to_string(work.steps) + " steps, " + std::to_string(work.bytes) +
           " bytes: " + std::to_string(cpu.count() / 1'000'000) + " ms of " +
           std::to_string(cpuAllowed().count() / 1'000'000) + " allowed, heap grew " +
           std::to_string(heapGrowth >> 10) + " KiB of " + std::to_string(heapAllowed() >> 10) +
           " allowed" + (threw ? ", and threw" : "");
  }
};

template <class Evaluate>
Measured measure(TAGRuntime& runtime, Evaluate&& evaluate) {
  Measured measured;
  const TAGWorkMeter::Limits limits = runtime.evaluationLimits();
  measured.cpuBound = limits.cpu + limits.cpuReserve;
  const std::size_t before = HeapCounter::live();
  HeapCounter::resetPeak();
  const auto start = threadCpuTime();
  try {
    evaluate();
  } catch (...) {
    measured.threw = true;
  }
  measured.cpu = threadCpuTime() - start;
  measured.heapGrowth = HeapCounter::peak() - std::min(before, HeapCounter::peak());
  measured.work = runtime.lastEvaluationWork();
  return measured;
}

class TAGHostileContainerTest : public ::testing::Test {
 protected:
  TAGHostileContainerTest() {
    std::string page;
    for (int i = 0; page.size() < 40'000; ++i) page += "word" + std::to_string(i) + " ";
    dataLayer_->push({{"page", platform::Value(page)}});
  }

  // The runtime of a container in the fuzz target's format, as the fuzz target makes it; null
  // when loading refuses the container.
  std::shared_ptr<TAGRuntime> load(const std::string& bytes) {
    std::shared_ptr<const TAGExpandedResource> expanded;
    try {
      auto answer = TAGPServingRoot::parseFromData<tagpb::TAGPOptionalResource>(bytes);
      expanded = TAGResourceUtil::expandResource(answer.resource());
    } catch (const platform::Exception&) {
      return nullptr;
    }
    return TAGRuntime::runtimeWithResource(expanded, dataLayer_, nullptr, nullptr,
                                           {tags_, std::make_shared<TAGArbitraryPixel>(hits_)});
  }

  std::shared_ptr<TAGDataLayer> dataLayer_ = std::make_shared<TAGDataLayer>();
  std::shared_ptr<TagFiringCounter> tags_ = std::make_shared<TagFiringCounter>();
  std::shared_ptr<TagHitCounter> hits_ = std::make_shared<TagHitCounter>();
  testsupport::TagLogRecorder log_;
};

TEST_F(TAGHostileContainerTest,
       NoEventOfAGeneratedContainerPassesItsMemoryOrTimeOrLosesTheHonestTag) {
  const std::uint64_t seed = environmentNumber("CHENGHENG_HOSTILE_SEED", 20261213);
  // A smaller budget than a container's own keeps the run short: the promise is per step. The
  // unoptimised (sanitizer) builds take fewer containers and a smaller budget still.
#ifdef NDEBUG
  constexpr std::uint64_t kContainers = 24;
  constexpr std::uint64_t kBudget = 300'000;
#else
  constexpr std::uint64_t kContainers = 6;
  constexpr std::uint64_t kBudget = 100'000;
#endif
  const std::uint64_t containers = environmentNumber("CHENGHENG_HOSTILE_CONTAINERS", kContainers);
  const std::size_t budget = environmentNumber("CHENGHENG_HOSTILE_BUDGET", kBudget);
  std::size_t loaded = 0;
  for (std::uint64_t i = 0; i < containers; ++i) {
    testsupport::HostileContainer container(seed + i);
    const std::string bytes = container.bytes();
    auto runtime = load(bytes);
    if (!runtime) continue;
    ++loaded;
    // The run's smaller budget with the time the runtime gives a step (in a slower build, the
    // time that step takes there), so that a container that spends it keeps the run short.
    runtime->setMaxEvaluationSteps(budget);
    runtime->setMaxEvaluationCpu(TAGRuntime::kCpuPerStep * static_cast<std::int64_t>(budget) *
                                 kBuildSlowdown);
    std::vector<std::pair<std::string, Measured>> evaluations;
    for (int event = 0; event < 2; ++event) {
      evaluations.emplace_back("event " + std::to_string(event),
                               measure(*runtime, [&] { runtime->evaluateTags("e"); }));
      EXPECT_GT(tags_->take("u"), 0)
          << "seed " << seed + i << ": the honest tag was lost (" << container.description() << ")";
    }
    const auto& names = container.macroNames();
    for (std::size_t m = 0; m < names.size() && m < 4; ++m) {
      evaluations.emplace_back(names[m], measure(*runtime, [&] {
                                 if (!runtime->evaluateMacroReference(names[m])) std::abort();
                               }));
    }
    for (const auto& [what, measured] : evaluations) {
      if (measured.kept()) continue;
      const std::string path = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                               std::string("/hostile-") + std::to_string(seed + i) + ".bin";
      std::ofstream(path, std::ios::binary) << bytes;
      ADD_FAILURE() << "seed " << seed + i << ", " << what << ": " << measured.describe() << " ("
                    << container.description() << "); the container is in " << path;
    }
  }
  EXPECT_GE(loaded, containers / 2) << "the generator makes containers loading refuses";
}

// A pattern that keeps a 500 KB group of a 1 MB text and 200 more as long, each in a look-ahead,
// read as a macro: only the group the macro answers is made, not one copy for each group of the
// pattern (100 MB).
TEST_F(TAGHostileContainerTest, ARegularExpressionKeepsOnlyTheGroupItsCallerTakes) {
  testsupport::ResourceMaker maker;
  maker.addMacro("subject", maker.string(std::string(1'000'000, 'a')));
  std::string pattern = "^(.{500000})";
  for (int i = 0; i < 200; ++i) pattern += "(?=(.*))";
  *maker.resource.add_macro() =
      maker.namedCall("_reg", {{"instance_name", maker.string("group")},
                               {"arg0", maker.macroReference(maker.string("subject"))},
                               {"arg1", maker.string(pattern)},
                               {"group", maker.string("1")}});
  const int tag = maker.addTag("_rec", {{"name", maker.string("u")}});
  maker.addRule(
      {maker.addPredicate("_cn", maker.macroReference(maker.string("group")), maker.string("aaa"))},
      {tag});
  tagpb::TAGPOptionalResource optional;
  *optional.mutable_resource() = maker.resource;
  auto runtime = load(optional.SerializeAsString());
  ASSERT_TRUE(runtime);
  const Measured measured = measure(*runtime, [&] { runtime->evaluateTags("e"); });
  EXPECT_EQ(tags_->take("u"), 1);
  EXPECT_FALSE(measured.threw);
  EXPECT_LT(measured.heapGrowth, std::size_t{24} << 20) << measured.describe();
}

// A data-layer value of 64 MiB that a hundred tags read through "_v": each read pays for the
// value's size, measured in the data layer, before anything of it is copied, and a value larger
// than any value may be is a cut there. Copied first (three times on its way to the macro's
// value) and paid for after, it took 192 MiB at once. The tags that read it do not fire; the
// honest one does. Sanitizer builds read a smaller value, still many times the bound.
TEST_F(TAGHostileContainerTest, ADataLayerValueIsPaidForBeforeItIsCopied) {
#ifdef NDEBUG
  constexpr std::size_t kValueBytes = std::size_t{64} << 20;
#else
  constexpr std::size_t kValueBytes = std::size_t{16} << 20;
#endif
  dataLayer_->pushValue(platform::Value(std::string(kValueBytes, 'x')), "huge");
  testsupport::ResourceMaker maker;
  *maker.resource.add_macro() = maker.namedCall(
      "_v", {{"instance_name", maker.string("huge")}, {"name", maker.string("huge")}});
  std::vector<int> tags;
  for (int i = 0; i < 100; ++i) {
    tags.push_back(maker.addTag("_rec", {{"name", maker.string("reader" + std::to_string(i))},
                                         {"value", maker.macroReference(maker.string("huge"))}}));
  }
  tags.push_back(maker.addTag("_rec", {{"name", maker.string("u")}}));
  maker.addRule({}, tags);
  tagpb::TAGPOptionalResource optional;
  *optional.mutable_resource() = maker.resource;
  auto runtime = load(optional.SerializeAsString());
  ASSERT_TRUE(runtime);
  const Measured measured = measure(*runtime, [&] { runtime->evaluateTags("e"); });
  EXPECT_FALSE(measured.threw);
  EXPECT_EQ(tags_->take("u"), 1);
  EXPECT_EQ(tags_->take("reader0"), 0);
  EXPECT_LT(measured.heapGrowth, std::size_t{4} << 20) << measured.describe();
}

}  // namespace
