/*
 * The macro keeps no state, so a given property map always yields the same result; this is why it
 * reports itself cacheable and passes its base a set that names only "value".
 */
#pragma once
// TAGConstantMacro ("_c"): the "value" property itself, unconverted and unread. Stateless; any
// thread.

#include <set>
#include <string>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGConstantMacro : public TAGFunctionCallImplementation {
 public:
  static const char* functionId() { return "_c"; }
  static const char* valueKey() { return "value"; }
  TAGConstantMacro()
      : TAGFunctionCallImplementation(functionId(), std::set<std::string>{valueKey()}) {}

  bool isCacheable() const override { return true; }
  bool readsPropertyBytes() const override { return false; }
  TAGPValue::Ref evaluate(const TAGPropertyMap& parameters) override {
    return propertyOf(parameters, valueKey());
  }
};
