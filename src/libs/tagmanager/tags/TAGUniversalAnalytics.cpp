/*
 * Sends Universal Analytics hits for a tag through a tracker that is opened under a fixed name for
 * each evaluation and removed afterwards. A pass-through tag sends one hit made from its
 * "analytics_fields" map, and each hit first takes a token from hitBudget_. A transaction tag
 * reads transactionId and the transaction fields from the data layer and makes one item hit per
 * element of "transactionProducts". All these hits are built before any is sent, so a malformed
 * product list or a product without a name sends nothing at all. Key-to-parameter maps given on
 * the tag replace the default ones.
 */
#include "tagmanager/tags/TAGUniversalAnalytics.h"

#include <algorithm>
#include <cctype>

#include "analytics/Analytics.h"
#include "platform/foundation/Assert.h"
#include "tagmanager/base/TAGExceptionNames.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/tags/AnalyticsLoggerImpl.h"
#include "tagmanager/values/TAGBoolean.h"
#include "tagmanager/values/TAGTypes.h"

namespace {

// Passed as the tracking id. closeTracker later removes the tracker by its name.
constexpr const char* kTrackerName = "__TM_DEFAULT_TRACKER__";

// Each char is cast to unsigned char before std::tolower, because passing a negative char is
// undefined. For example, "TRUE" becomes "true"; non-ASCII bytes are left as the C locale leaves
// them.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

TAGUniversalAnalytics::TAGUniversalAnalytics(std::shared_ptr<TAGDataLayer> dataLayer)
    : TAGTrackingTag(functionId(), std::set<std::string>{}), _dataLayer(std::move(dataLayer)) {}

void TAGUniversalAnalytics::evaluateTrackingTag(const TAGPropertyMap& tag) {
  // Only the first call installs a logger; later calls change nothing.
  setLoggerIfNecessary();
  auto tracker = openTracker();
  // Without a tracker, nothing is sent and there is nothing to close.
  if (!tracker) return;
  // This flag is tested first, so a tag that sets both flags sends a pass-through hit only.
  if (checkBooleanPropertyForTag(tag, "analytics_pass_through")) {
    if (takeHit()) {
      tracker->send(trackerFieldsWithAnalyticsFields(propertyOf(tag, "analytics_fields")));
    }
  } else if (checkBooleanPropertyForTag(tag, "track_transaction")) {
    if (takeHit()) sendTransaction(tag, tracker);
  } else {
    TAGLog::warning("Ignoring unknown tag.");
  }
  closeTracker(tracker);
}

bool TAGUniversalAnalytics::takeHit() const {
  // Each hit sent takes one token. A transaction tag takes a single token for all of its hits.
  if (hitBudget_->tokenAvailable()) return true;
  // Written once an evaluation (the runtime's log quota), however many tags it fires.
  TAGLog::warning("Excessive tracking detected and throttled.");
  return false;
}

bool TAGUniversalAnalytics::checkBooleanPropertyForTag(const TAGPropertyMap& tag,
                                                       const std::string& key) {
  auto value = propertyOf(tag, key);
  // An absent property counts as false. A present one goes through the boolean conversion.
  return value && TAGTypes::valueToBoolean(value)->boolValue();
}

std::optional<std::string> TAGUniversalAnalytics::dataLayerString(const std::string& key) const {
  if (!_dataLayer) return std::nullopt;
  auto value = _dataLayer->get(key);
  if (!value) return std::nullopt;
  // Gives the text form of whatever value is stored. With no data layer or no such key, the result
  // is nullopt.
  return value->description();
}

std::optional<TAGUniversalAnalytics::FieldMap> TAGUniversalAnalytics::valueToStringMap(
    const TAGPValue::Ref& value) {
  if (!value || value->type() != TAGPValue_Type::Map) return std::nullopt;
  FieldMap map;
  const auto& keys = value->mapKeyArray();
  const auto& values = value->mapValueArray();
  // Keys and values are paired by index, stopping at the shorter array. A later key whose text
  // equals an earlier one overwrites it.
  for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    map[*TAGTypes::valueToString(keys[i])] = *TAGTypes::valueToString(values[i]);
  }
  return map;
}

platform::Dictionary TAGUniversalAnalytics::trackerFieldsWithAnalyticsFields(
    const TAGPValue::Ref& value) const {
  platform::Dictionary fields;
  auto map = valueToStringMap(value);
  if (!map) return fields;
  for (const auto& [key, text] : *map) fields[key] = platform::Value(text);
  auto aip = map->find("&aip");
  // The value is compared in lowercase. A value named in _turnOffAnonymizeIpValues removes "&aip"
  // from the hit entirely, rather than sending it.
  if (aip != map->end() && _turnOffAnonymizeIpValues.count(lowercase(aip->second))) {
    fields.erase("&aip");
  }
  return fields;
}

std::shared_ptr<AnalyticsTracker> TAGUniversalAnalytics::openTracker() {
  return Analytics::sharedInstance()->guestTrackerWithTrackingId(kTrackerName);
}

void TAGUniversalAnalytics::closeTracker(const std::shared_ptr<AnalyticsTracker>& tracker) {
  Analytics::sharedInstance()->removeTrackerByName(tracker->name());
}

void TAGUniversalAnalytics::setLoggerIfNecessary() {
  // The lambda returns a new logger only when none is held yet, so setLogger is called only by the
  // call that created it.
  auto installed = _logger.update([](std::shared_ptr<AnalyticsLogger>& logger) {
    if (logger) return std::shared_ptr<AnalyticsLogger>();
    logger = std::make_shared<AnalyticsLoggerImpl>();
    return logger;
  });
  if (installed) Analytics::sharedInstance()->setLogger(installed);
}

const TAGUniversalAnalytics::FieldMap& TAGUniversalAnalytics::defaultTransactionMap() {
  // Maps data layer keys to hit parameters. For example, the data layer's "transactionTotal"
  // becomes "&tr".
  static const FieldMap map = {
      {"transactionId", "&ti"},    {"transactionAffiliation", "&ta"},
      {"transactionTax", "&tt"},   {"transactionShipping", "&ts"},
      {"transactionTotal", "&tr"}, {"transactionCurrency", "&cu"},
  };
  return map;
}

const TAGUniversalAnalytics::FieldMap& TAGUniversalAnalytics::defaultItemMap() {
  static const FieldMap map = {
      {"name", "&in"},  {"sku", "&ic"},      {"category", "&iv"},
      {"price", "&ip"}, {"quantity", "&iq"}, {"currency", "&cu"},
  };
  return map;
}

TAGUniversalAnalytics::FieldMap TAGUniversalAnalytics::transactionFieldsForTag(
    const TAGPropertyMap& tag) const {
  if (auto value = propertyOf(tag, "transaction_datalayer_map")) {
    // A mapping that is present but not a map gives an empty map, not the defaults, so no data
    // layer fields are added.
    return valueToStringMap(value).value_or(FieldMap{});
  }
  return defaultTransactionMap();
}

TAGUniversalAnalytics::FieldMap TAGUniversalAnalytics::transactionItemFieldsForTag(
    const TAGPropertyMap& tag) const {
  if (auto value = propertyOf(tag, "transaction_item_datalayer_map")) {
    return valueToStringMap(value).value_or(FieldMap{});
  }
  return defaultItemMap();
}

std::vector<platform::Dictionary> TAGUniversalAnalytics::transactionsItems() const {
  std::vector<platform::Dictionary> items;
  // A missing data layer or key means no item hits. That is not an error.
  auto products = _dataLayer ? _dataLayer->get("transactionProducts") : std::nullopt;
  if (!products) return items;
  const platform::Array* list = products->asArray();
  if (!list) {
    // Thrown for a wrong shape; sendTransaction catches it by name and sends nothing.
    throw platform::Exception(kTAGIllegalArgumentException,
                              "transactionProducts should be of type NSArray");
  }
  for (const auto& element : *list) {
    const platform::Dictionary* item = element.asDictionary();
    if (!item) {
      throw platform::Exception(kTAGIllegalArgumentException,
                                "Each element of transactionProducts should be of type "
                                "NSDictionary");
    }
    items.push_back(*item);
  }
  return items;
}

void TAGUniversalAnalytics::addParam(const std::string& key,
                                     const std::optional<platform::Value>& value,
                                     platform::Dictionary& params) {
  if (value) params[key] = *value;
}

void TAGUniversalAnalytics::sendTransaction(const TAGPropertyMap& tag,
                                            const std::shared_ptr<AnalyticsTracker>& tracker) {
  std::string account;
  // Without an "account" property, "&tid" is sent empty.
  if (auto value = propertyOf(tag, "account")) account = *TAGTypes::valueToString(value);
  auto transactionId = dataLayerString("transactionId");
  // Without a transaction id, no hit is sent, not even the items.
  if (!transactionId) {
    TAGLog::error("Cannot find transactionId in data layer.");
    return;
  }
  std::vector<platform::Dictionary> hits;
  try {
    // Every hit begins as its own copy of the tag's "analytics_fields"; the fixed parameters
    // written after this overwrite any that share a name.
    platform::Dictionary transaction =
        trackerFieldsWithAnalyticsFields(propertyOf(tag, "analytics_fields"));
    transaction["&tid"] = platform::Value(account);
    transaction["&t"] = platform::Value("transaction");
    for (const auto& [key, field] : transactionFieldsForTag(tag)) {
      auto text = dataLayerString(key);
      // A key missing from the data layer leaves its parameter out of the hit.
      addParam(field, text ? std::optional<platform::Value>(*text) : std::nullopt, transaction);
    }
    hits.push_back(std::move(transaction));

    auto itemFields = transactionItemFieldsForTag(tag);
    for (const auto& product : transactionsItems()) {
      // Returning here drops the transaction hit and any items already built, because nothing is
      // sent until the end.
      if (!platform::find(product, "name")) {
        TAGLog::error("Unable to send transaction item hit due to missing 'name' field.");
        return;
      }
      platform::Dictionary item =
          trackerFieldsWithAnalyticsFields(propertyOf(tag, "analytics_fields"));
      item["&t"] = platform::Value("item");
      item["&ti"] = platform::Value(*transactionId);
      for (const auto& [key, field] : itemFields) {
        // As the transaction's values are: hit parameters are texts, and a price or quantity
        // pushed as a number would otherwise never reach the collection service.
        const platform::Value* value = platform::find(product, key);
        addParam(field, value ? std::optional<platform::Value>(value->description()) : std::nullopt,
                 item);
      }
      hits.push_back(std::move(item));
    }
  } catch (const platform::Exception& e) {
    // Only the illegal-argument exceptions from transactionsItems are handled here. Any other
    // exception propagates to the caller.
    if (e.name() != kTAGIllegalArgumentException) throw;
    TAGLog::error("Unable to send transaction: " + e.reason());
    return;
  }
  // The transaction hit goes first, then the items in the order of the product list.
  for (const auto& hit : hits) tracker->send(hit);
}
