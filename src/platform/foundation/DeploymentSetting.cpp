/*
 * Picks the value in order: a non-empty override, then a non-empty environment variable, then the
 * fallback.
 */
#include "platform/foundation/DeploymentSetting.h"

#include <cstdlib>

namespace platform {

std::string DeploymentSetting::value() const {
  if (std::string set = override_.get(); !set.empty()) return set;
  const char* value = std::getenv(variable_);
  return value && *value ? value : fallback_;
}

void DeploymentSetting::setOverride(const std::string& value) { override_.set(value); }

}  // namespace platform
