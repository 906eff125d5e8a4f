#pragma once
// WebSocketBudget: bounds what all the WebSocket endpoints of one server together leave queued
// for peers that do not read, besides each endpoint's own bound (WebSocket::kMaxQueuedOutput):
// kMaxQueuedOutput over all of them, however many they are. Each endpoint's socket counts its
// queued writes into one WriteCharge (the bytes not yet sent and each write request's cost, see
// DispatchSocket::bytesQueuedForWriting), so the total is what the frames waiting really hold.
//
// A frame is queued while the total is within the bound. Past it, the endpoint holding the most
// is stopped (its socket closes and drops what waited for it, which gives the memory back): the
// sender itself, whose frame is then dropped, or another one, and the sender's frame goes. So a
// few peers that stopped reading cannot starve the rest, and a peer that reads, which keeps
// next to nothing queued (the kernel takes the first MiBs), is never the one chosen while one
// that does not read holds more. Endpoints already stopping count as given back. The total
// may pass the bound by at most one frame for each thread sending at that moment.
//
// Any thread; `enroll` before the endpoint starts.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "sockets/dispatch/WriteCharge.h"

class WebSocket;

class WebSocketBudget {
 public:
  static constexpr std::size_t kMaxQueuedOutput = 8u << 20;

  // The count the enrolled endpoints' sockets charge their queued writes to.
  const std::shared_ptr<WriteCharge>& charge() const { return charge_; }
  // Lists `ws` among the endpoints that may be stopped for the total (WebSocket::chargeOutputTo
  // does, having charged its socket).
  void enroll(const std::shared_ptr<WebSocket>& ws) EXCLUDES(mutex_);
  // `sender` is about to queue a frame: whether it may (see above). Cheap while the total is
  // within the bound; past it, a look at each endpoint enrolled.
  bool admit(const WebSocket& sender) EXCLUDES(mutex_);
  // What the endpoints' frames waiting to be sent hold now.
  std::size_t queuedOutput() const { return charge_->bytes(); }

 private:
  // The endpoint holding the most that is not stopping yet, and what the stopping ones hold;
  // endpoints gone are dropped from the list on the way.
  std::shared_ptr<WebSocket> largestHolder(std::size_t* stopping) REQUIRES(mutex_);

  const std::shared_ptr<WriteCharge> charge_ = std::make_shared<WriteCharge>();
  platform::Mutex mutex_;
  std::vector<std::weak_ptr<WebSocket>> endpoints_ GUARDED_BY(mutex_);
};
