// The data layer: pushes merged into one model (dotted keys, dictionaries key by key, lists
// element by element), read back by paths as copies, listeners told of every update in push
// order, and a listener that keeps pushing stopped after 500 updates.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/foundation/Assert.h"
#include "tagmanager/manager/TAGDataLayer.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Tests TAGDataLayer through pushes, path reads, size counting and listener calls, each test
// making its own data layer. RecordingListener keeps every update it hears and then runs an
// optional hook. Tests use that hook to push from inside a notification, to count notifications
// across threads, or to throw. The list and map helpers build Value arrays and dictionaries, so
// each table case reads as one nested literal. Tests check pushDepth after a normal drain, a
// thrown exception and the push-loop stop, expecting zero each time.
class RecordingListener : public TAGDataLayerListener {
 public:
  void changed(const Dictionary& update) override {
    updates.push_back(update);
    if (onChange) onChange(update);
  }
  std::vector<Dictionary> updates;
  std::function<void(const Dictionary&)> onChange;
};

Value list(std::initializer_list<Value> items) { return Value(Array(items)); }
Value map(std::initializer_list<std::pair<const std::string, Value>> entries) {
  return Value(Dictionary(entries));
}

TEST(TAGDataLayerTest, PushesMergeIntoTheModel) {
  // Each case replays its pushes on a new data layer and reads back one path.
  struct Case {
    const char* what;
    std::vector<Dictionary> pushes;
    const char* path;
    Value expected;
  };
  // Worked merges: "a.b"=1 followed by {"a": {"c": 2}} gives {b: 1, c: 2}. [1,2,3] followed by [9]
  // changes only index 0, giving [9,2,3]. In the padding case the nulls in the update also
  // overwrite index 0, so the 1 does not survive.
  const std::vector<Case> cases = {
      {"a dotted key then a dictionary merge key by key",
       {{{"a.b", Value(1)}}, {{"a", map({{"c", Value(2)}})}}},
       "a",
       map({{"b", Value(1)}, {"c", Value(2)}})},
      {"a shorter list leaves the tail",
       {{{"x", list({Value(1), Value(2), Value(3)})}}, {{"x", list({Value(9)})}}},
       "x",
       list({Value(9), Value(2), Value(3)})},
      {"a longer list is padded with nulls",
       {{{"x", list({Value(1)})}}, {{"x", list({Value(), Value(), Value(5)})}}},
       "x",
       list({Value(), Value(), Value(5)})},
      {"a dictionary replaces a scalar",
       {{{"x", Value(1)}}, {{"x", map({{"y", Value(2)}})}}},
       "x",
       map({{"y", Value(2)}})},
      {"a scalar replaces a dictionary",
       {{{"x", map({{"y", Value(2)}})}}, {{"x", Value(3)}}},
       "x",
       Value(3)},
      {"a list replaces a dictionary",
       {{{"x", map({{"y", Value(2)}})}}, {{"x", list({Value("a")})}}},
       "x",
       list({Value("a")})},
      {"lists of dictionaries merge element by element",
       {{{"p", list({map({{"id", Value(1)}, {"q", Value(2)}})})}},
        {{"p", list({map({{"q", Value(5)}}), map({{"id", Value(2)}})})}}},
       "p",
       list({map({{"id", Value(1)}, {"q", Value(5)}}), map({{"id", Value(2)}})})},
      {"nested lists merge too",
       {{{"m", list({list({Value(1), Value(2)})})}}, {{"m", list({list({Value(7)})})}}},
       "m",
       list({list({Value(7), Value(2)})})},
      {"an empty middle component is a key",
       {{{"a..b", Value(1)}}},
       "a",
       map({{"", map({{"b", Value(1)}})}})},
      {"null overwrites", {{{"x", Value(1)}}, {{"x", Value()}}}, "x", Value()},
  };
  for (const auto& c : cases) {
    TAGDataLayer dataLayer;
    for (const auto& update : c.pushes) dataLayer.push(update);
    EXPECT_EQ(dataLayer.get(c.path), c.expected) << c.what;
  }
}

TEST(TAGDataLayerTest, PathsReadThroughDictionariesOnly) {
  TAGDataLayer dataLayer;
  dataLayer.push(
      {{"n", Value()}, {"five", Value(5)}, {"a", map({{"b", map({{"c", Value("deep")}})}})}});
  EXPECT_EQ(dataLayer.get("a.b.c"), Value("deep"));
  EXPECT_EQ(dataLayer.get("n.y"), Value());  // null answers at once, steps left or not
  // A number with path steps left gives nullopt, unlike the null above, which gives Value().
  EXPECT_EQ(dataLayer.get("five.y"), std::nullopt);
  EXPECT_EQ(dataLayer.get("missing"), std::nullopt);
  EXPECT_EQ(dataLayer.get("a.missing.c"), std::nullopt);
  // An empty path finds nothing. It does not return the whole model.
  EXPECT_EQ(dataLayer.get(""), std::nullopt);
}

// A value's size counts its texts', byte strings' and keys' bytes and 8 for every value in it,
// and stops once it passes the limit, answering the limit and one.
TEST(TAGDataLayerTest, SizeOfAValueCountsItsBytesUpToTheLimit) {
  // v is the fixed charge for each value. The table below is written in terms of it.
  const std::size_t v = TAGDataLayer::kValueBytes;
  // Worked sizes: {"key": "ab"} costs v for the dictionary, 3 for the key, and v+2 for the text,
  // 2v+5 in all. A text of 100-v bytes costs exactly 100, which is not past the limit. A longer
  // text gives 101.
  const std::vector<std::tuple<const char*, Value, std::size_t, std::size_t>> cases = {
      {"null", Value(), 100, v},
      {"number", Value(5), 100, v},
      {"text", Value("abc"), 100, v + 3},
      {"bytes", Value(platform::Bytes(10, 1)), 100, v + 10},
      {"list", list({Value("ab"), Value(1)}), 100, v + (v + 2) + v},
      {"dictionary", map({{"key", Value("ab")}}), 100, v + 3 + v + 2},
      {"nested", map({{"k", list({map({{"x", Value()}})})}}), 100, v + 1 + v + v + 1 + v},
      {"text at the limit", Value(std::string(100 - v, 'x')), 100, 100},
      {"text past the limit", Value(std::string(1000, 'x')), 100, 101},
      {"empty list", list({}), 100, v},
  };
  for (const auto& [name, value, limit, size] : cases) {
    EXPECT_EQ(TAGDataLayer::sizeOf(value, limit), size) << name;
  }
  // A long list is walked only until the limit passes.
  Value longList{Array(100'000, Value(1))};
  EXPECT_EQ(TAGDataLayer::sizeOf(longList, 100), 101u);
}

// A paying read hands `admit` the size of the value it is about to copy, and copies nothing
// when refused; a path that finds nothing asks nothing.
TEST(TAGDataLayerTest, APayingReadCopiesOnlyWhatItsAdmitAccepts) {
  TAGDataLayer dataLayer;
  dataLayer.push({{"a", map({{"b", Value("text")}})}, {"n", Value()}});
  std::vector<std::size_t> asked;
  auto accept = [&](std::size_t size) {
    asked.push_back(size);
    return true;
  };
  auto refuse = [&](std::size_t size) {
    asked.push_back(size);
    return false;
  };
  // refused starts out true, so the next check shows that an accepted read sets it back to false.
  bool refused = true;
  EXPECT_EQ(dataLayer.get("a.b", 100, accept, refused), Value("text"));
  EXPECT_FALSE(refused);
  // When admit refuses, the value is not copied, the read returns nullopt, and refused is set. A
  // missing value also returns nullopt, which is why refused is needed to tell the two apart.
  EXPECT_EQ(dataLayer.get("a.b", 100, refuse, refused), std::nullopt);
  EXPECT_TRUE(refused);
  // A null found partway along the path is the value copied, so admit is asked for kValueBytes.
  EXPECT_EQ(dataLayer.get("n.x", 100, accept, refused), Value());
  // A path that finds nothing never calls admit and leaves refused false.
  EXPECT_EQ(dataLayer.get("missing", 100, refuse, refused), std::nullopt);
  EXPECT_FALSE(refused);
  const std::size_t text = TAGDataLayer::kValueBytes + 4;
  // Only three calls are recorded: the text's size twice, for the accepted and the refused read,
  // then the null's size.
  EXPECT_EQ(asked, (std::vector<std::size_t>{text, text, TAGDataLayer::kValueBytes}));
}

TEST(TAGDataLayerTest, ReadsAreCopiesThatCannotChangeTheModel) {
  TAGDataLayer dataLayer;
  dataLayer.push({{"a", map({{"list", list({Value(1)})}})}});
  std::optional<Value> read = dataLayer.get("a");
  ASSERT_TRUE(read && read->asDictionary());
  (*read->asDictionary())["list"] = Value("changed");
  (*read->asDictionary())["new"] = Value(1);
  EXPECT_EQ(dataLayer.get("a"), map({{"list", list({Value(1)})}}));

  // Neither do the caller's own containers stay linked to it.
  Dictionary update{{"b", list({Value(1)})}};
  // The data layer keeps its own copy of the update, so the caller's change to its list below does
  // not reach the model.
  dataLayer.push(update);
  update["b"].asArray()->push_back(Value(2));
  EXPECT_EQ(dataLayer.get("b"), list({Value(1)}));
}

TEST(TAGDataLayerTest, ListenersHearEveryUpdateAsPushed) {
  TAGDataLayer dataLayer;
  auto listener = std::make_shared<RecordingListener>();
  dataLayer.registerListener(listener);
  // Registering the same listener a second time does not double its notifications: three updates
  // give three calls, not six.
  dataLayer.registerListener(listener);
  dataLayer.push({{"a.b", Value(1)}});
  // An empty update still reaches the listeners.
  dataLayer.push({});
  // Unlike push, whose dotted key "a.b" reached the listener as given, pushValue delivers the
  // expanded dictionary {"x": {"y": "v"}}.
  dataLayer.pushValue(Value("v"), "x.y");
  ASSERT_EQ(listener->updates.size(), 3u);
  EXPECT_EQ(listener->updates[0], (Dictionary{{"a.b", Value(1)}}));
  EXPECT_EQ(listener->updates[1], Dictionary{});
  EXPECT_EQ(listener->updates[2], (Dictionary{{"x", map({{"y", Value("v")}})}}));
  EXPECT_EQ(dataLayer.get("x.y"), Value("v"));

  dataLayer.unregisterListener(listener);
  dataLayer.push({{"c", Value(2)}});
  // After unregistering, the count stays at three.
  EXPECT_EQ(listener->updates.size(), 3u);
}

TEST(TAGDataLayerTest, PushesFromAListenerAreQueuedBehindTheCurrentUpdate) {
  TAGDataLayer dataLayer;
  auto first = std::make_shared<RecordingListener>();
  std::vector<std::string> order;
  first->onChange = [&](const Dictionary& update) {
    order.push_back(update.begin()->first);
    // The depth stays 1 even while the queued inner updates are delivered, because the outer push
    // drains them one after another rather than nesting.
    EXPECT_EQ(dataLayer.pushDepth(), 1);
    if (update.count("outer")) {
      dataLayer.push({{"inner1", Value(1)}});
      dataLayer.push({{"inner2", Value(2)}});
      // Queued, not yet merged.
      EXPECT_EQ(dataLayer.get("inner1"), std::nullopt);
    }
  };
  dataLayer.registerListener(first);
  dataLayer.push({{"outer", Value(0)}});
  // The inner updates are heard after the outer one has finished, in the order they were pushed.
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner1", "inner2"}));
  EXPECT_EQ(dataLayer.pushDepth(), 0);
  EXPECT_EQ(dataLayer.get("inner2"), Value(2));
}

TEST(TAGDataLayerTest, AListenerThatKeepsPushingIsStoppedAfter500Updates) {
  // The first push plus 499 more makes 500 updates, which is allowed. With 500 or 1000 more, the
  // loop goes past the limit.
  for (int pushes : {499, 500, 1000}) {
    TAGDataLayer dataLayer;
    auto listener = std::make_shared<RecordingListener>();
    int pushed = 0;
    listener->onChange = [&](const Dictionary&) {
      // The nth update carries n: the first pushes 1, and each later push carries pushed+1. So n
      // equals the number of updates merged.
      if (pushed < pushes) dataLayer.push({{"n", Value(++pushed + 1)}});
    };
    dataLayer.registerListener(listener);
    std::string name;
    try {
      dataLayer.push({{"n", Value(1)}});
    } catch (const platform::Exception& e) {
      name = e.name() + ": " + e.reason();
    }
    if (pushes == 499) {
      // 500 updates in all drain normally.
      EXPECT_EQ(name, "") << pushes;
      EXPECT_EQ(dataLayer.get("n"), Value(500));
    } else {
      // The 501st update is processed, then the drain stops and the queue is emptied.
      EXPECT_EQ(name,
                "TAGListenerPushLoop: Seems like an infinite loop of pushing to the data layer?")
          << pushes;
      // Whether the hook would push 500 or 1000 more, the stop comes at the same point: 501
      // updates merged and heard.
      EXPECT_EQ(dataLayer.get("n"), Value(501)) << pushes;
      EXPECT_EQ(listener->updates.size(), 501u) << pushes;
    }
    EXPECT_EQ(dataLayer.pushDepth(), 0);
    // The data layer still works afterwards, and nothing of the old queue is left over.
    listener->onChange = nullptr;
    dataLayer.push({{"after", Value(true)}});
    EXPECT_EQ(dataLayer.get("after"), Value(true));
    // The push after the loop adds one more update: 500+1 in the first run, 501+1 in the others.
    EXPECT_LE(listener->updates.size(), 502u);
  }
}

TEST(TAGDataLayerTest, AListenerExceptionLeavesThroughPushAndTheMergeStays) {
  TAGDataLayer dataLayer;
  auto listener = std::make_shared<RecordingListener>();
  listener->onChange = [](const Dictionary&) { throw platform::Exception("Boom", "listener"); };
  dataLayer.registerListener(listener);
  // The update is merged before listeners are told, so the listener's exception leaves push with
  // the value already in the model and the depth back at zero.
  EXPECT_THROW(dataLayer.push({{"kept", Value(1)}}), platform::Exception);
  EXPECT_EQ(dataLayer.get("kept"), Value(1));
  EXPECT_EQ(dataLayer.pushDepth(), 0);
}

TEST(TAGDataLayerTest, ThreadsPushAndReadWholeUpdates) {
  TAGDataLayer dataLayer;
  auto listener = std::make_shared<RecordingListener>();
  std::atomic<int> heard{0};
  listener->onChange = [&](const Dictionary&) { heard.fetch_add(1); };
  dataLayer.registerListener(listener);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&dataLayer, t] {
      for (int i = 0; i < 200; ++i) {
        // Both halves of one update always carry the same number.
        dataLayer.push({{"pair", map({{"left", Value(i)}, {"right", Value(i)}})},
                        {"t" + std::to_string(t), Value(i)}});
      }
    });
  }
  // Each update is merged whole as far as get can see, so a reader never sees the left half of one
  // update next to the right half of another.
  threads.emplace_back([&dataLayer] {
    for (int i = 0; i < 2000; ++i) {
      auto pair = dataLayer.get("pair");
      if (pair) {
        EXPECT_EQ((*pair)["left"], (*pair)["right"]);
      }
    }
  });
  for (auto& thread : threads) thread.join();
  // Four threads times 200 pushes, each heard exactly once.
  EXPECT_EQ(heard.load(), 800);
  // Each thread's key ends at its own last value, 199, so a thread's pushes are applied in the
  // order it made them.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(dataLayer.get("t" + std::to_string(t)), Value(199));
}

TEST(TAGDataLayerTest, ExpandKeyBuildsNestedDictionaries) {
  EXPECT_EQ(TAGDataLayer::expandKey("a.b.c", Value("v")),
            (Dictionary{{"a", map({{"b", map({{"c", Value("v")}})}})}}));
  EXPECT_EQ(TAGDataLayer::expandKey("plain", Value(1)), (Dictionary{{"plain", Value(1)}}));
  // "." splits into two empty components, giving {"": {"": 1}}.
  EXPECT_EQ(TAGDataLayer::expandKey(".", Value(1)), (Dictionary{{"", map({{"", Value(1)}})}}));
}

}  // namespace
