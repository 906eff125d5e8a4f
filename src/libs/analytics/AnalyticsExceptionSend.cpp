/*
 * Starts one exception hit's request on the calling thread's run loop and records how it ends in
 * two flags the reporter polls: an HTTP response sets answered, a transport error sets failed, and
 * while the request is still out neither is set.
 */
#include "analytics/AnalyticsExceptionSend.h"

#include "analytics/AnalyticsLog.h"
#include "analytics/AnalyticsURLConnection.h"
#include "analytics/AnalyticsUtil.h"
#include "platform/foundation/RunLoop.h"

std::shared_ptr<AnalyticsExceptionSend> AnalyticsExceptionSend::start(
    const platform::URLRequest& request, platform::Dictionary hit) {
  // Put in a shared pointer before the connection is made, so weak_from_this below yields a live
  // weak pointer; the connection holds only that, so it cannot keep the send alive.
  std::shared_ptr<AnalyticsExceptionSend> send(new AnalyticsExceptionSend(std::move(hit)));
  if (AnalyticsURLConnection::dryRun()) {
    send->answered_.store(true);
    return send;
  }
  send->connection_ = platform::URLConnection::make(request, send->weak_from_this());
  // Its callbacks come only while the calling thread turns its own run loop.
  send->connection_->scheduleInRunLoop(platform::RunLoop::current());
  send->connection_->start();
  return send;
}

// Destroying the send stops a request that is still out.
AnalyticsExceptionSend::~AnalyticsExceptionSend() { cancel(); }

void AnalyticsExceptionSend::cancel() {
  if (connection_) connection_->cancel();
}

void AnalyticsExceptionSend::connectionDidReceiveResponse(platform::URLConnection&,
                                                          const platform::URLResponse& response) {
  ANALYTICS_LOG_INFO("Exception hit dispatched: HTTP status " +
                     std::to_string(response.statusCode()));
  answered_.store(true);
  // The head is the answer; the body would only cost its bytes while the process ends.
  cancel();
}

void AnalyticsExceptionSend::connectionDidFailWithError(platform::URLConnection&,
                                                        const platform::Error& error) {
  ANALYTICS_LOG_INFO("Dispatch error: " +
                     AnalyticsUtil::descriptionFromError(error).value_or("(null)"));
  // answered_ stays false, so the reporter stores the hit itself.
  failed_.store(true);
}
