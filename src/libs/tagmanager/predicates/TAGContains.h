#pragma once
// TAGContains ("_cn"): true when arg1 is empty, or arg0 contains it. The search takes time in
// proportion to the two texts (glibc's memmem: a two-way search for long operands), never to
// their product, whatever repeats they hold.

#include <string.h>

#include <optional>
#include <string>

#include "tagmanager/predicates/TAGStringPredicate.h"

class TAGContains : public TAGStringPredicate {
 public:
  static const char* functionId() { return "_cn"; }
  TAGContains() : TAGStringPredicate(functionId()) {}

  std::optional<bool> evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                       const TAGPropertyMap&) override {
    return arg1.empty() || memmem(arg0.data(), arg0.size(), arg1.data(), arg1.size()) != nullptr;
  }
};
