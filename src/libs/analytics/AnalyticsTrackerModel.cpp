/*
 * Keeps one tracker's stored hit parameters and turns them into the dictionary of a single hit. A
 * model starts as a copy of the process-wide defaults, and setObject overwrites its entries. A
 * read falls back from the stored entry to a member that computes the value. buildDictionary then
 * layers the required keys, the stored entries, the forced entries and a fresh cache buster, each
 * layer winning over the one before.
 */
#include "analytics/AnalyticsTrackerModel.h"

#include <atomic>
#include <random>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsFields.h"
#include "analytics/AnalyticsHitUtil.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/AnalyticsStringUtil.h"
#include "platform/foundation/Bundle.h"

namespace {

using Compute = std::optional<std::string> (AnalyticsTrackerModel::*)() const;

// The tables below are never destroyed: hits are still built at exit (the store takes in what
// was queued), while statics are being destroyed.
const std::map<std::string, Compute>& computers() {
  // Maps each computed key to the member that produces it, consulted only when the key is not
  // stored. It must list the same keys as methodsForKeys, which decides what buildDictionary asks
  // for: a key found only there is built as null.
  static const auto& table = *new std::map<std::string, Compute>{
      {kAnalyticsLanguage, &AnalyticsTrackerModel::language},
      {kAnalyticsClientId, &AnalyticsTrackerModel::clientId},
      {kAnalyticsScreenResolution, &AnalyticsTrackerModel::screenResolution},
  };
  return table;
}

std::string bundleText(const char* key) {
  auto value = platform::Bundle::main().objectForInfoDictionaryKey(key);
  return value ? value->stringValue() : std::string();
}

platform::Dictionary makeDefaultParameters() {
  platform::Dictionary defaults;
  std::string name = bundleText("CFBundleName");
  // Falls back to the identifier when the name is missing or empty; with neither, the app name key
  // is left out of the defaults rather than stored empty.
  if (name.empty()) name = bundleText("CFBundleIdentifier");
  if (!name.empty()) {
    defaults[kAnalyticsAppName] = name;
  } else {
    ANALYTICS_LOG_WARNING("could not load application name or identifier.");
  }
  if (auto version =
          platform::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString")) {
    defaults[kAnalyticsAppVersion] = version->stringValue();
  }
  defaults["analyticsVersion"] = "3.01";
  return defaults;
}

std::uint64_t randomSeed() {
  std::random_device random;
  std::uint64_t high = random();
  std::uint64_t low = random();
  // Joins two draws into one 64-bit seed, the first in the high half; the mask keeps the second
  // draw to the low 32 bits.
  return (high << 32) | (low & 0xFFFFFFFFu);
}

}  // namespace

const platform::Dictionary& AnalyticsTrackerModel::defaultParameters() {
  // Read from the bundle once, on the first call; every model constructed afterwards starts from a
  // copy of this dictionary.
  static const auto& defaults = *new platform::Dictionary(makeDefaultParameters());
  return defaults;
}

const platform::Dictionary& AnalyticsTrackerModel::forcedParameters() {
  static const auto& forced = *new platform::Dictionary{{kAnalyticsProtocolVersion, "1"},
                                                        {kAnalyticsSdkVersion, "mi3.0.1"}};
  return forced;
}

const std::map<std::string, std::string>& AnalyticsTrackerModel::methodsForKeys() {
  static const auto& methods = *new std::map<std::string, std::string>{
      {kAnalyticsLanguage, "language"},
      {kAnalyticsClientId, "clientId"},
      {kAnalyticsScreenResolution, "screenResolution"},
  };
  return methods;
}

const std::vector<std::string>& AnalyticsTrackerModel::requiredParameters() {
  static const auto& required = *new std::vector<std::string>([] {
    std::vector<std::string> keys;
    for (const auto& [key, method] : methodsForKeys()) keys.push_back(key);
    for (const auto& [key, value] : defaultParameters()) keys.push_back(key);
    return keys;
  }());
  return required;
}

AnalyticsTrackerModel::AnalyticsTrackerModel() : _parameters(defaultParameters()) {}

std::optional<platform::Value> AnalyticsTrackerModel::objectForKeyedSubscript(
    const std::optional<std::string>& key) const {
  if (!key) return std::nullopt;
  // A stored entry wins even when it holds null, so a computed value never replaces an explicit
  // null.
  if (const platform::Value* stored = platform::find(_parameters, *key)) return *stored;
  auto computer = computers().find(*key);
  if (computer == computers().end()) return std::nullopt;
  // Calls the computing member through its pointer; an empty optional reads as absent, not as
  // null.
  auto computed = (this->*computer->second)();
  if (!computed) return std::nullopt;
  return platform::Value(*computed);
}

void AnalyticsTrackerModel::setObject(const platform::Value& value,
                                      const std::optional<std::string>& key) {
  if (!key) return;
  _parameters[*key] = value;
}

std::optional<std::string> AnalyticsTrackerModel::language() const {
  return AnalyticsHitUtil::systemLanguage();
}

std::optional<std::string> AnalyticsTrackerModel::clientId() const {
  return Analytics::sharedInstance()->clientId();
}

std::optional<std::string> AnalyticsTrackerModel::screenResolution() const {
  return AnalyticsHitUtil::systemScreenResolution();
}

std::string AnalyticsTrackerModel::cacheBuster() {
  static std::atomic<std::uint64_t> counter{randomSeed()};
  // fetch_add answers the value before the increment, so the first call returns the seed itself.
  return AnalyticsStringUtil::uintString(counter.fetch_add(1));
}

std::shared_ptr<AnalyticsTrackerModel> AnalyticsTrackerModel::withParameters(
    const platform::Dictionary& parameters) {
  // Starts from the defaults, so a key missing from `parameters` keeps its default, while a key
  // present in it overrides the default.
  auto model = std::make_shared<AnalyticsTrackerModel>();
  for (const auto& [key, value] : parameters) model->setObject(value, key);
  return model;
}

std::shared_ptr<AnalyticsTrackerModel> AnalyticsTrackerModel::copy() const {
  return std::make_shared<AnalyticsTrackerModel>(*this);
}

std::shared_ptr<AnalyticsTrackerModel> AnalyticsTrackerModel::copyWithOverride(
    const platform::Dictionary& override) const {
  auto copied = copy();
  for (const auto& [key, value] : override) copied->setObject(value, key);
  return copied;
}

platform::Dictionary AnalyticsTrackerModel::buildDictionary() const {
  platform::Dictionary built;
  for (const auto& key : requiredParameters()) {
    // A required key that is neither stored nor computable is emitted as a null value rather than
    // left out.
    built[key] = objectForKeyedSubscript(key).value_or(platform::Value());
  }
  for (const auto& [key, value] : _parameters) built[key] = value;
  // Forced entries come after the stored ones, so a value stored under kAnalyticsProtocolVersion
  // leaves as "1" all the same.
  for (const auto& [key, value] : forcedParameters()) built[key] = value;
  built[kAnalyticsCacheBuster] = cacheBuster();
  return built;
}
