#pragma once
// The tag "_rec" for tests of whole containers: counts the times it fires with each text of its
// "name" property. Any thread may fire it.

#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/foundation/Mutex.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"
#include "tagmanager/values/TAGTypes.h"

namespace tagtest {

class TagFiringCounter : public TAGFunctionCallImplementation {
 public:
  TagFiringCounter() : TAGFunctionCallImplementation("_rec", std::set<std::string>{"name"}) {}
  bool isCacheable() const override { return false; }
  TAGPValue::Ref evaluate(const TAGPropertyMap& parameters) override {
    platform::MutexLock lock(mutex_);
    ++fired_[*TAGTypes::valueToString(parameters.at("name"))];
    return TAGTypes::defaultValue();
  }
  // How many times it fired with `name` since the last time asked.
  int take(const std::string& name) {
    platform::MutexLock lock(mutex_);
    return std::exchange(fired_[name], 0);
  }

 private:
  platform::Mutex mutex_;
  std::map<std::string, int> fired_ GUARDED_BY(mutex_);
};

}  // namespace tagtest
