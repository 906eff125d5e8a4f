#pragma once
// One fake reachability source for a whole test program, installed before its first test and
// reachable over WiFi until a test says otherwise: for the programs that drive the file
// downloader, a process singleton that keeps the source it was made with. Header only, so only
// the programs that include it link the network layer; each of them registers the environment
// once.

#include <gtest/gtest.h>

#include <memory>

#include "platform/net/FakeReachabilitySource.h"

namespace testsupport {

class FakeReachabilityEnvironment : public ::testing::Environment {
 public:
  static std::shared_ptr<platform::FakeReachabilitySource>& source() {
    static std::shared_ptr<platform::FakeReachabilitySource> fake;
    return fake;
  }
  void SetUp() override {
    source() =
        std::make_shared<platform::FakeReachabilitySource>(platform::kReachabilityFlagsReachable);
    platform::ReachabilitySource::setShared(source());
  }
};

inline ::testing::Environment* const fakeReachabilityEnvironment =
    ::testing::AddGlobalTestEnvironment(new FakeReachabilityEnvironment);

// The program's fake, once the first test has begun.
inline platform::FakeReachabilitySource& reachability() {
  return *FakeReachabilityEnvironment::source();
}

}  // namespace testsupport
