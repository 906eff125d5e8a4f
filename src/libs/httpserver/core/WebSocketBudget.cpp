/*
 * Keeps a mutex-guarded list of weak references to the enrolled endpoints and checks each outgoing
 * frame against the shared write charge. Only when the total passes the bound does admit take the
 * lock, look for the endpoint holding the most that is not yet stopping, and then either stop that
 * endpoint or refuse the sender.
 */
#include "httpserver/core/WebSocketBudget.h"

#include <algorithm>

#include "httpserver/core/WebSocket.h"

void WebSocketBudget::enroll(const std::shared_ptr<WebSocket>& ws) {
  platform::MutexLock lock(mutex_);
  // Expired entries are pruned on each enroll, so the list does not keep growing with endpoints
  // that are gone.
  endpoints_.erase(std::remove_if(endpoints_.begin(), endpoints_.end(),
                                  [](const auto& endpoint) { return endpoint.expired(); }),
                   endpoints_.end());
  endpoints_.push_back(ws);
}

bool WebSocketBudget::admit(const WebSocket& sender) {
  if (charge_->bytes() <= kMaxQueuedOutput) return true;
  std::shared_ptr<WebSocket> largest;
  {
    platform::MutexLock lock(mutex_);
    std::size_t stopping = 0;
    largest = largestHolder(&stopping);
    // What endpoints already stopping hold is on its way back.
    const std::size_t total = charge_->bytes();
    // Example: a total of 9 MiB, of which 2 MiB is held by stopping endpoints, leaves 7 MiB, which
    // is within 8 MiB, so the frame is let through. The min keeps the subtraction from wrapping
    // when stopping exceeds total.
    if (total - std::min(total, stopping) <= kMaxQueuedOutput) return true;
  }
  if (!largest || largest.get() == &sender) return false;
  largest->stopForUnreadOutput();
  return true;
}

std::shared_ptr<WebSocket> WebSocketBudget::largestHolder(std::size_t* stopping) {
  std::shared_ptr<WebSocket> largest;
  std::size_t most = 0;
  *stopping = 0;
  for (auto endpoint = endpoints_.begin(); endpoint != endpoints_.end();) {
    std::shared_ptr<WebSocket> ws = endpoint->lock();
    if (!ws) {
      endpoint = endpoints_.erase(endpoint);
      continue;
    }
    ++endpoint;
    const std::size_t queued = ws->queuedOutput();
    if (ws->isStoppingForUnreadOutput()) {
      *stopping += queued;
    } else if (queued > most || !largest) {
      most = queued;
      largest = std::move(ws);
    }
  }
  return largest;
}
