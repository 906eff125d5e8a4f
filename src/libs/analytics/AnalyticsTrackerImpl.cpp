/*
 * A tracker keeps its parameter model under one mutex, and each send runs the rate limit, stamps
 * the usage sequence, publishes a snapshot and queues a copy of the model with the hit's
 * parameters over it, all under that lock. The snapshot is a second route: an_sendException reads
 * it through its own guard, without the mutex. The public set, get and send record a usage code,
 * then call the an_ forms.
 */
#include "analytics/AnalyticsTrackerImpl.h"

#include <algorithm>

#include "analytics/AnalyticsDispatchSender.h"
#include "analytics/AnalyticsFields.h"
#include "analytics/AnalyticsLog.h"
#include "platform/foundation/Clock.h"

namespace {

// Seconds from 1970 to the platform's reference date, 1 January 2001.
constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace

std::shared_ptr<AnalyticsTrackerImpl> AnalyticsTrackerImpl::trackerWithDispatcher(
    std::shared_ptr<AnalyticsDispatchSender> dispatcher, const std::string& name) {
  if (!dispatcher) {
    ANALYTICS_LOG_ERROR("initialization failed: dispatcher is required.");
    return nullptr;
  }
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<AnalyticsTrackerImpl>(
      new AnalyticsTrackerImpl(std::move(dispatcher), name));
}

AnalyticsTrackerImpl::AnalyticsTrackerImpl(std::shared_ptr<AnalyticsDispatchSender> dispatcher,
                                           std::string name)
    : _name(std::move(name)),
      _dispatcher(std::move(dispatcher)),
      snapshot_(std::make_shared<AnalyticsTrackerModel>()) {}

void AnalyticsTrackerImpl::set(const std::string& key, const std::optional<std::string>& value) {
  _usageTracker.trackInstanceAction("set:value:");
  an_set(key, value);
}

std::optional<std::string> AnalyticsTrackerImpl::get(const std::string& key) {
  _usageTracker.trackInstanceAction("get:");
  return an_get(key);
}

void AnalyticsTrackerImpl::send(const platform::Dictionary& parameters) {
  _usageTracker.trackInstanceAction("send:");
  an_send(parameters);
}

void AnalyticsTrackerImpl::an_set(const std::string& key, const std::optional<std::string>& value) {
  platform::MutexLock lock(mutex_);
  _model.setValue(value ? platform::Value(*value) : platform::Value(), key);
  publishSnapshotLocked();
}

std::optional<std::string> AnalyticsTrackerImpl::an_get(const std::string& key) {
  platform::MutexLock lock(mutex_);
  auto value = _model.objectForKeyedSubscript(key);
  // A key holding a non-text value reads as absent, like a missing key.
  if (!value || !value->asText()) return std::nullopt;
  return *value->asText();
}

void AnalyticsTrackerImpl::an_set(const platform::Dictionary& parameters) {
  // Each key takes the lock on its own, so another thread may see some keys set and not others; a
  // non-text value is stored as absent.
  for (const auto& [key, value] : parameters) {
    const std::string* text = value.asText();
    an_set(key, text ? std::optional<std::string>(*text) : std::nullopt);
  }
}

void AnalyticsTrackerImpl::an_send(const platform::Dictionary& parameters) {
  const platform::Value* hitType = platform::find(parameters, kAnalyticsHitType);
  const std::string* hitTypeText = hitType ? hitType->asText() : nullptr;
  if (!hitTypeText || hitTypeText->empty()) ANALYTICS_LOG_WARNING("Bad or missing hit type.");
  // Transaction and item hits neither wait for nor spend a credit, and leave the last-track time
  // as it was.
  bool exempt =
      hitTypeText && (*hitTypeText == kAnalyticsTransaction || *hitTypeText == kAnalyticsItem);
  std::shared_ptr<AnalyticsTrackerModel> hit;
  {
    platform::MutexLock lock(mutex_);
    if (!exempt && shouldRateLimitLocked()) {
      // Released before logging, so the log call does not run under the tracker's lock.
      lock.unlock();
      ANALYTICS_LOG_INFO("Excessive tracking detected and throttled.");
      return;
    }
    // Set before the snapshot and the copy, so both the hit and a later exception report carry the
    // current usage sequence.
    _model.setObject(AnalyticsUsageTracker::getUsageSequence(), kAnalyticsUsage);
    publishSnapshotLocked();
    hit = _model.copyWithOverride(parameters);
    // Handed over under the lock, so one tracker's hits reach the dispatcher in call order.
    _dispatcher->queueModel(std::move(hit));
  }
}

void AnalyticsTrackerImpl::markAsGuest() {
  platform::MutexLock lock(mutex_);
  _model.setGuest(true);
  publishSnapshotLocked();
}

void AnalyticsTrackerImpl::publishSnapshotLocked() {
  // The snapshot it replaces goes after the lock is let go.
  snapshot_.exchange(_model.copy());
}

void AnalyticsTrackerImpl::an_sendException(const platform::Dictionary& parameters) {
  // Sees every set that has finished, since each publishes its snapshot before releasing mutex_.
  auto model = snapshot_.get();
  _dispatcher->sendExceptionModel(model->copyWithOverride(parameters));
}

bool AnalyticsTrackerImpl::shouldRateLimit() {
  platform::MutexLock lock(mutex_);
  return shouldRateLimitLocked();
}

bool AnalyticsTrackerImpl::shouldRateLimitLocked() {
  double now = platform::toSeconds(platform::Clock::shared()->now()) - kReferenceDateOffset;
  // No refill before the first hit (the bucket starts full) or while full; a clock that went back
  // adds nothing. With 0.4 credits and 1.5 s since the last hit, 0.4 + 0.75 = 1.15, one is spent
  // and 0.15 is left.
  if (_lastTrackTime != 0.0 && _trackingCredits < 60.0) {
    double elapsed = now - _lastTrackTime;
    if (elapsed > 0) _trackingCredits = std::min(60.0, _trackingCredits + elapsed * 0.5);
  }
  // Updated for dropped hits too; the partial credit was already added, so refill simply counts on
  // from this attempt.
  _lastTrackTime = now;
  if (_trackingCredits >= 1.0) {
    _trackingCredits -= 1.0;
    return false;
  }
  return true;
}

double AnalyticsTrackerImpl::trackingCredits() const {
  platform::MutexLock lock(mutex_);
  return _trackingCredits;
}
