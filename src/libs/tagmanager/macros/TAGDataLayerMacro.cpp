#include "tagmanager/macros/TAGDataLayerMacro.h"

#include "tagmanager/manager/TAGDataLayer.h"
#include "tagmanager/runtime/TAGWorkMeter.h"
#include "tagmanager/values/TAGTypes.h"

namespace {

// Pays for a value of `size` bytes before it is copied; false, a cut, when the evaluation on this
// thread may not pay that much or the value is larger than any value may be. Outside an
// evaluation there is nothing to pay.
bool payBeforeCopying(std::size_t size) {
  TAGWorkMeter* meter = TAGWorkMeter::current();
  if (!meter) return true;
  if (!meter->chargeBytes(size)) {
    meter->noteCut(meter->spentReason());
    return false;
  }
  return meter->admitValue(size);
}

}  // namespace

TAGPValue::Ref TAGDataLayerMacro::evaluate(const TAGPropertyMap& parameters) {
  std::string key = *TAGTypes::valueToString(propertyOf(parameters, nameKey()));
  std::optional<platform::Value> found;
  if (_dataLayer) {
    bool refused = false;
    found = _dataLayer->get(key, TAGWorkMeter::kMaxValueBytes, payBeforeCopying, refused);
    if (refused) return TAGTypes::defaultValue();
  }
  if (found) return TAGTypes::objectToValue(TAGObject::fromPlatformValue(*found));
  if (auto fallback = propertyOf(parameters, defaultValueKey())) return fallback;
  return TAGTypes::defaultValue();
}
