#pragma once
// TAGUniversalAnalytics ("_ua"): sends analytics hits through a short-lived tracker named
// "__TM_DEFAULT_TRACKER__" (made for each evaluation and removed after it), a guest tracker: its
// hits give way to the application's own in the analytics hit store. A tag with
// "analytics_pass_through" sends its "analytics_fields" as one hit; one with "track_transaction"
// sends a transaction hit and then one item hit per entry of the data layer's
// "transactionProducts", the fields taken from the data layer through the tag's field maps (or
// the default ones). "&aip" is dropped from the fields when its value is "", "0" or "false" in
// any case. A transaction that cannot be sent whole (no "transactionId", a product without
// "name", malformed "transactionProducts") sends nothing and logs why. The first evaluation
// installs a logger that writes analytics messages through the tag manager's log.
//
// The hits one tag object (one per container's runtime) may queue are bounded as one tracker
// kept for its whole life would bound them (`kHitBudget` at once, one more every
// `kSecondsPerHit`), whatever the number of tags an event fires: a tracker made afresh for each
// evaluation would start full every time. A pass-through hit and a whole transaction (its items
// with it) take one each; a tag that finds none left sends nothing ("Excessive tracking detected
// and throttled.").
//
// Any thread may evaluate.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/AnalyticsLogger.h"
#include "analytics/AnalyticsTracker.h"
#include "platform/foundation/Guarded.h"
#include "platform/foundation/Value.h"
#include "tagmanager/manager/TAGDataLayer.h"
#include "tagmanager/pixel/TAGRateLimiter.h"
#include "tagmanager/tags/TAGTrackingTag.h"

class TAGUniversalAnalytics : public TAGTrackingTag {
 public:
  using FieldMap = std::map<std::string, std::string>;

  static const char* functionId() { return "_ua"; }
  static constexpr double kHitBudget = 60;
  static constexpr double kSecondsPerHit = 2;

  explicit TAGUniversalAnalytics(std::shared_ptr<TAGDataLayer> dataLayer);

  void evaluateTrackingTag(const TAGPropertyMap& tag) override;

  static bool checkBooleanPropertyForTag(const TAGPropertyMap& tag, const std::string& key);
  std::optional<std::string> dataLayerString(const std::string& key) const;
  // Keys and values converted to strings pair by pair; none for a value that is not a map.
  static std::optional<FieldMap> valueToStringMap(const TAGPValue::Ref& value);
  platform::Dictionary trackerFieldsWithAnalyticsFields(const TAGPValue::Ref& value) const;
  static std::shared_ptr<AnalyticsTracker> openTracker();
  static void closeTracker(const std::shared_ptr<AnalyticsTracker>& tracker);
  void setLoggerIfNecessary();
  FieldMap transactionFieldsForTag(const TAGPropertyMap& tag) const;
  FieldMap transactionItemFieldsForTag(const TAGPropertyMap& tag) const;
  // The data layer's "transactionProducts"; raises "IllegalArgumentException" when it is not a
  // list of dictionaries.
  std::vector<platform::Dictionary> transactionsItems() const;
  static void addParam(const std::string& key, const std::optional<platform::Value>& value,
                       platform::Dictionary& params);
  void sendTransaction(const TAGPropertyMap& tag, const std::shared_ptr<AnalyticsTracker>& tracker);

  const std::set<std::string>& turnOffAnonymizeIpValues() const {
    return _turnOffAnonymizeIpValues;
  }
  static const FieldMap& defaultTransactionMap();
  static const FieldMap& defaultItemMap();
  std::shared_ptr<AnalyticsLogger> logger() const { return _logger.get(); }

 private:
  // Takes one of the hits this tag may queue; false, with a warning, when none is left.
  bool takeHit() const;

  const std::shared_ptr<TAGDataLayer> _dataLayer;
  const std::shared_ptr<TAGRateLimiter> hitBudget_ =
      TAGRateLimiter::rateLimiterWithMaxTokens(kHitBudget, kSecondsPerHit);
  const std::set<std::string> _turnOffAnonymizeIpValues{"", "0", "false"};
  platform::Guarded<std::shared_ptr<AnalyticsLogger>> _logger;
};
