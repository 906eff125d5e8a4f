#pragma once
// TAGDataLayerMacro ("_v"): the data-layer value at the dotted path "name", converted; when the
// data layer holds nothing there, the "default_value" property as it is, else the default value.
// Not cacheable: the data layer changes. Any thread.
//
// The value is paid for before it is copied (it is copied three times on its way to the macro's
// value): its size (TAGDataLayer::sizeOf) is charged to the evaluation running on the thread and
// held to the size any value may have (TAGWorkMeter::kMaxValueBytes), under the data layer's lock
// with the copy, so a value past either is a cut and nothing of it is copied.

#include <memory>
#include <set>
#include <string>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGDataLayer;

class TAGDataLayerMacro : public TAGFunctionCallImplementation {
 public:
  static const char* functionId() { return "_v"; }
  static const char* nameKey() { return "name"; }
  static const char* defaultValueKey() { return "default_value"; }
  explicit TAGDataLayerMacro(std::shared_ptr<TAGDataLayer> dataLayer)
      : TAGFunctionCallImplementation(functionId(), std::set<std::string>{nameKey()}),
        _dataLayer(std::move(dataLayer)) {}

  bool isCacheable() const override { return false; }
  bool paysForItsResult() const override { return true; }
  TAGPValue::Ref evaluate(const TAGPropertyMap& parameters) override;

  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return _dataLayer; }

 private:
  const std::shared_ptr<TAGDataLayer> _dataLayer;
};
