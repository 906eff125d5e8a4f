// A container's saved copy written in the background: saves keep the order they were asked in
// whatever order they end, and a save writes under the home current when it was asked for.
// A save is held on its saving thread by the storage's test hook, never by a sleep.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "tagmanager/TagContainerSupport.h"
#include "tagmanager/container/TAGPServingRoot.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"

namespace {

std::shared_ptr<const tagpb::TAGPResourceWithMetadata> stamped(std::int64_t timeStamp) {
  auto saved = std::make_shared<tagpb::TAGPResourceWithMetadata>();
  saved->set_time_stamp(timeStamp);
  saved->mutable_resource()->set_version(std::to_string(timeStamp));
  return saved;
}

std::string savedFileUnder(const std::string& home) {
  return platform::Paths::join(home, "Library/Application Support/Tags/TagManager/resource_CTR-S");
}

std::int64_t savedStampUnder(const std::string& home) {
  return TAGPServingRoot::parseFromData<tagpb::TAGPResourceWithMetadata>(
             testsupport::readFile(savedFileUnder(home)))
      .time_stamp();
}

// Holds the save stamped `heldStamp` on its saving thread until `open` is called; a generous
// limit lets a broken test fail instead of hanging.
class HeldSave {
 public:
  HeldSave(TAGResourceStorageImpl& storage, std::int64_t heldStamp) {
    storage.setWillWriteForTesting(
        [heldStamp, gate = gate_](const tagpb::TAGPResourceWithMetadata& resource) {
          if (resource.time_stamp() == heldStamp) gate.wait_for(std::chrono::seconds(30));
        });
  }
  void open() { opener_.set_value(); }

 private:
  std::promise<void> opener_;
  std::shared_future<void> gate_ = opener_.get_future().share();
};

class TAGResourceStorageImplTest : public ::testing::Test {
 protected:
  ~TAGResourceStorageImplTest() override { EXPECT_TRUE(testsupport::backgroundDiskWorkEnded()); }

  testsupport::TempHome home_;
  std::shared_ptr<TAGResourceStorageImpl> storage_ = TAGResourceStorageImpl::create("CTR-S");
};

TEST_F(TAGResourceStorageImplTest, AnOlderSaveThatEndsLastLeavesTheNewerCopyOnDisk) {
  HeldSave held(*storage_, 1);
  std::optional<bool> older, newer;
  std::vector<int> ended;
  storage_->saveResourceToDiskInBackground(stamped(1), [&](bool ok) {
    older = ok;
    ended.push_back(1);
  });
  storage_->saveResourceToDiskInBackground(stamped(2), [&](bool ok) {
    newer = ok;
    ended.push_back(2);
    held.open();  // the older save goes on only once the newer one has been written
  });
  ASSERT_TRUE(testsupport::runUntil([&] { return older && newer; }));
  // The case itself: the older save did end last.
  EXPECT_EQ(ended, (std::vector<int>{2, 1}));
  EXPECT_TRUE(*newer);
  EXPECT_TRUE(*older);  // superseded, not failed
  EXPECT_EQ(savedStampUnder(home_.path()), 2);

  // A later save still replaces the copy.
  std::optional<bool> later;
  storage_->saveResourceToDiskInBackground(stamped(3), [&](bool ok) { later = ok; });
  ASSERT_TRUE(testsupport::runUntil([&] { return later.has_value(); }));
  EXPECT_EQ(savedStampUnder(home_.path()), 3);
}

TEST_F(TAGResourceStorageImplTest, ASaveWritesUnderTheHomeItWasAskedUnderNotTheOneWhenItRuns) {
  HeldSave held(*storage_, 5);
  std::optional<bool> saved;
  storage_->saveResourceToDiskInBackground(stamped(5), [&](bool ok) { saved = ok; });
  {
    testsupport::TempHome other;  // the home changes while the save is held
    held.open();
    ASSERT_TRUE(testsupport::runUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(testsupport::exists(savedFileUnder(other.path())));
  }
  EXPECT_TRUE(*saved);
  EXPECT_EQ(savedStampUnder(home_.path()), 5);
}

}  // namespace
