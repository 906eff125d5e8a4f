#pragma once
// TAGDispatcher: the sender of pixel hits. `sendHitToUrl` lets a hit through the rate limiter
// (60 tokens, one more every 2 s), optionally wraps it, and stores it; a repeating timer on
// TAGThread (every `dispatchInterval` seconds, running only while hits wait and the pixel host
// is reachable) then sends up to `maxRequestsPerDispatch` hits: those that never failed first,
// oldest first, then the failed ones. The two kinds go in batches of their own, fresh hits all at
// once and failed ones one request at a time, and a dispatch starts a batch of a kind only when
// none of that kind is in flight. Every request ends once `requestTimeout()` (at most half the
// dispatch interval) has passed since it started, however its host answers, slowly or not at
// all, so a fresh batch is over before the next dispatch whatever its hosts do: a fresh hit
// leaves within one dispatch interval even when other hits wait on a host that never answers or
// answers a byte at a time. A hit answered 2xx is deleted; a hit whose URL is not http or https
// or names no host, or that the connection refuses outright (not a URL), can never be sent and
// is deleted unsent ("Dropped hit that cannot be sent: "); any other outcome marks its first
// failure, and a hit whose first failure is more than 4 hours old is
// deleted at its next failed send (logged as "Successfully sent hit: " as well). A failure while
// unreachable or cancelled leaves it as it was. The first send goes out 1 s after creation if
// hits are left from an earlier run.
//
// `instance()` is the process's dispatcher; `init()` makes another (tests). `sendHitToUrl` may
// come from any thread; timer, dispatch and completions run on TAGThread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SharedObject.h"
#include "tagmanager/pixel/TAGDataProvider.h"
#include "tagmanager/pixel/TAGHitSender.h"
#include "tagmanager/pixel/TAGNetworking.h"
#include "tagmanager/pixel/TAGRateLimiter.h"

class TAGDispatcher : public TAGHitSender, public std::enable_shared_from_this<TAGDispatcher> {
  CH_SHARED_OBJECT(TAGDispatcher)

 public:
  static constexpr double kFirstFailureLifetime = 14400.0;
  // The longest a pixel request may take.
  static constexpr double kLongestRequestTimeout = 20.0;

  static std::shared_ptr<TAGDispatcher> instance();
  static std::shared_ptr<TAGDispatcher> init();
  ~TAGDispatcher() override;

  void sendHitToUrl(const std::string& url) override;
  std::shared_ptr<TAGLogger> logger() const override EXCLUDES(mutex_);
  void setLogger(std::shared_ptr<TAGLogger> logger) override EXCLUDES(mutex_);

  // Starts one batch send on TAGThread.
  void dispatch();
  void timerFired();

  bool canDispatch() const;
  bool canScheduleDispatch() const;
  double dispatchInterval() const { return _dispatchInterval.load(); }
  void setDispatchInterval(double seconds);
  // kLongestRequestTimeout, or half the dispatch interval when that is shorter.
  double requestTimeout() const;
  std::uint32_t maxRequestsPerDispatch() const { return _maxRequestsPerDispatch.load(); }
  void setMaxRequestsPerDispatch(std::uint32_t count) { _maxRequestsPerDispatch = count; }
  void setWrapperUrl(std::optional<std::string> url) EXCLUDES(mutex_);
  void setWrapperQueryParameter(std::optional<std::string> name) EXCLUDES(mutex_);

  const std::shared_ptr<TAGRateLimiter>& rateLimiter() const { return _rateLimiter; }
  const std::shared_ptr<TAGDataProvider>& store() const { return _store; }
  const std::shared_ptr<TAGNetworking>& network() const { return _network; }
  // TAGThread only (asserted): the running timer's interval, 0 without one, and the requests in
  // flight (both batches).
  double timerInterval() const;
  std::size_t operationCount() const;

 protected:
  TAGDispatcher();

 private:
  void startObserving();
  void initialDispatch();
  void canScheduleDispatchChanged();
  void rescheduleDispatch();
  void startTimer();
  void cancelTimer();
  void handleCompletion(const TAGHit& hit, TAGNetOperation& operation);
  // Only "http://" and "https://" URLs (in any case) that name a host are sent at all.
  static bool isSendable(const std::string& url);
  // The connection refused the hit's URL before any connection: no later try can do better.
  static bool canNeverBeSent(const TAGNetOperation& operation);
  void dropUnsendableHit(const TAGHit& hit);

  std::atomic<double> _dispatchInterval{120.0};
  std::atomic<std::uint32_t> _maxRequestsPerDispatch{40};
  const std::shared_ptr<TAGRateLimiter> _rateLimiter;
  std::shared_ptr<TAGDataProvider> _store;
  std::shared_ptr<TAGNetworking> _network;

  mutable platform::Mutex mutex_;
  std::optional<std::string> _wrapperUrl GUARDED_BY(mutex_);
  std::optional<std::string> _wrapperQueryParameter GUARDED_BY(mutex_);
  std::weak_ptr<TAGLogger> _logger GUARDED_BY(mutex_);

  // Owned by TAGThread: every function that touches them asserts it runs there.
  // The batch in flight of hits that never failed, and that of hits that failed before.
  std::set<std::shared_ptr<TAGNetOperation>> freshOperations_;
  std::set<std::shared_ptr<TAGNetOperation>> retryOperations_;
  std::shared_ptr<platform::Timer> timer_;
  bool lastCanScheduleDispatch_ = false;
};
