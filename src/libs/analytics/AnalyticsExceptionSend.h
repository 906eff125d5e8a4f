#pragma once
// AnalyticsExceptionSend: the uncaught-exception report's request, on the reporting thread
// alone. It is made, started and completed on the run loop of the thread that makes it, which
// is the thread that reports: neither the analytics thread (which may be stuck in a store
// operation, waiting for a lock another process holds) nor the main queue (the main thread may
// be the one waiting, in a `join` or on a lock) takes any part. The reporter turns its own loop
// until the hit is answered or has failed, and stores it itself when no answer came
// (`AnalyticsDataStore::addHitOnConnectionOfItsOwn`).
//
// Any HTTP answer delivers the hit (as for every batch), and ends the request at its head: the
// body is neither awaited nor read. A transport failure, or no answer, does not deliver it. In
// dry run nothing leaves and the hit counts as answered.
//
// The reporting thread only.

#include <atomic>
#include <memory>

#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

class AnalyticsExceptionSend : public platform::URLConnectionDelegate,
                               public std::enable_shared_from_this<AnalyticsExceptionSend> {
 public:
  // The request, started on the calling thread's run loop.
  static std::shared_ptr<AnalyticsExceptionSend> start(const platform::URLRequest& request,
                                                       platform::Dictionary hit);
  ~AnalyticsExceptionSend() override;
  AnalyticsExceptionSend(const AnalyticsExceptionSend&) = delete;
  AnalyticsExceptionSend& operator=(const AnalyticsExceptionSend&) = delete;

  bool answered() const { return answered_.load(); }
  bool failed() const { return failed_.load(); }
  // Answered or failed: turning the loop longer changes nothing.
  bool settled() const { return answered() || failed(); }
  const platform::Dictionary& hit() const { return hit_; }
  // Stops the request (the hit is about to be stored instead).
  void cancel();

  void connectionDidReceiveResponse(platform::URLConnection&,
                                    const platform::URLResponse& response) override;
  void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override;

 private:
  explicit AnalyticsExceptionSend(platform::Dictionary hit) : hit_(std::move(hit)) {}

  const platform::Dictionary hit_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> failed_{false};
  std::shared_ptr<platform::URLConnection> connection_;
};
