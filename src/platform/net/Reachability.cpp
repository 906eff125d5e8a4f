/*
 * Builds watchers for one network target on the shared reachability source, and turns that
 * source's flags into answers. Every factory ends in initWithReachabilityRef, which returns null
 * when there is no source or the source refuses the target. The status queries each read the flags
 * afresh through readFlags. startNotifier subscribes to the source, and each change travels from
 * the source's callback onto the watcher's serial queue, then to reachabilityChanged, which runs a
 * block and posts the notification on the main queue. A generation counter kept under mutex_ ties
 * each callback to the start that made it, so a stop or a failed start cuts off changes still in
 * flight.
 */
#include "platform/net/Reachability.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/foundation/NotificationCenter.h"

using platform::ReachabilitySource;
using platform::ReachabilityTarget;
namespace dispatch = platform::dispatch;

namespace {

// Gives the text form of an IPv4 or IPv6 socket address. Any other family leaves the zero-filled
// buffer untouched, giving an empty string, which reachabilityWithAddress turns into null.
std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

std::shared_ptr<Reachability> forIPv4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return Reachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&address));
}

}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityWithHostname(const std::string& hostname) {
  return initWithReachabilityRef(
      {ReachabilitySource::shared(), {ReachabilityTarget::Kind::HostName, hostname}});
}

// Returns null for a null pointer or a family other than IPv4 and IPv6. The target keeps only the
// address text, not the port.
std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr* hostAddress) {
  if (!hostAddress) return nullptr;
  std::string text = addressText(hostAddress);
  if (text.empty()) return nullptr;
  return initWithReachabilityRef(
      {ReachabilitySource::shared(), {ReachabilityTarget::Kind::Address, text}});
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return forIPv4("0.0.0.0");
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
  return forIPv4("169.254.0.0");
}

// The constructor is private, so every watcher is made here. std::make_shared cannot reach a
// private constructor, which is why plain new is used.
std::shared_ptr<Reachability> Reachability::initWithReachabilityRef(ReachabilityRef ref) {
  if (!ref.source || !ref.source->accepts(ref.target)) return nullptr;
  return std::shared_ptr<Reachability>(new Reachability(std::move(ref)));
}

Reachability::~Reachability() {
  // A running notifier holds the watcher, so only a stopped one gets here; drop what is left.
  subscription_.reset();
}

// Returns true at once if the notifier is already running. Otherwise it keeps a strong
// self-reference, makes a fresh serial queue and takes a new generation, all under mutex_. It then
// subscribes with mutex_ released.
bool Reachability::startNotifier() {
  // Start and stop are serialised by their own lock; `mutex_` is only held briefly, never while
  // calling the source, since the source's callbacks take it.
  platform::MutexLock notifierLock(notifierMutex_);
  std::uint64_t generation;
  {
    platform::MutexLock lock(mutex_);
    // A second start keeps the first subscription and its generation.
    if (subscription_) return true;
    reachabilityObject_ = shared_from_this();
    reachabilitySerialQueue_ = dispatch::Queue::serial("com.parlwick.reachability");
    // Each start gets its own number, and callbacks compare it with generation_. For example,
    // start gives 1, stop makes it 2, and a restart gives 3; a late change tagged 1 is then
    // ignored.
    generation = ++generation_;
  }
  std::weak_ptr<Reachability> weak = weak_from_this();
  // The callback holds the watcher weakly and re-checks the generation on the serial queue, so
  // a change racing with `stopNotifier` never reaches a stopped or destroyed watcher.
  auto subscription = reachabilityRef_.source->watch(reachabilityRef_.target,
                                                     [weak, generation](std::uint32_t flags) {
                                                       // The weak capture means the source's callback never
                                                       // keeps a stopped watcher alive.
                                                       auto self = weak.lock();
                                                       if (!self) return;
                                                       std::shared_ptr<dispatch::Queue> queue;
                                                       {
                                                         // The generation alone decides: a change
                                                         // may come while `watch` is still
                                                         // returning, before the subscription is
                                                         // kept, and must not be lost.
                                                         platform::MutexLock lock(self->mutex_);
                                                         if (self->generation_ != generation)
                                                           return;
                                                         queue = self->reachabilitySerialQueue_;
                                                       }
                                                       if (!queue) return;
                                                       // The change is delivered on the serial queue, one
                                                       // at a time and in order. The generation is checked
                                                       // again there, because a stop may land between
                                                       // posting and running.
                                                       queue->async([weak, generation, flags] {
                                                         auto self = weak.lock();
                                                         if (!self) return;
                                                         {
                                                           platform::MutexLock lock(self->mutex_);
                                                           if (self->generation_ != generation)
                                                             return;
                                                         }
                                                         // mutex_ is already released here, so the blocks run
                                                         // without it held.
                                                         self->reachabilityChanged(flags);
                                                       });
                                                     });
  // Declared before the lock, so the self-reference is released only after mutex_ is unlocked; a
  // last release cannot destroy the watcher (and its mutex) while that mutex is held.
  std::shared_ptr<Reachability> self;
  platform::MutexLock lock(mutex_);
  // The source refused to subscribe, so everything this start set up is undone.
  if (!subscription) {
    ++generation_;  // no callback of the failed start may land
    reachabilitySerialQueue_.reset();
    self = std::move(reachabilityObject_);
    return false;
  }
  subscription_ = std::move(subscription);
  return true;
}

// Calling it when nothing runs only bumps the generation. The subscription and self-reference are
// moved out under mutex_ and released after it is unlocked.
void Reachability::stopNotifier() {
  platform::MutexLock notifierLock(notifierMutex_);
  std::unique_ptr<ReachabilitySource::Subscription> subscription;
  // Receives the self-reference from reachabilityObject_ so it is dropped after mutex_ is
  // unlocked.
  std::shared_ptr<Reachability> self;
  {
    platform::MutexLock lock(mutex_);
    ++generation_;
    subscription = std::move(subscription_);
    reachabilitySerialQueue_.reset();
    self = std::move(reachabilityObject_);
  }
  // Outside `mutex_`: unsubscribing waits for a callback in progress, which takes it.
  subscription.reset();
}

bool Reachability::isNotifierRunning() const {
  platform::MutexLock lock(mutex_);
  return subscription_ != nullptr;
}

void Reachability::reachabilityChanged(std::uint32_t flags) {
  // The block is fetched by value before the call, so a setter on another thread does not disturb
  // the call in progress.
  auto block = isReachableWithFlags(flags) ? reachableBlock() : unreachableBlock();
  if (block) block(*this);
  // This works because every factory puts the watcher in a shared_ptr. The captured pointer keeps
  // the watcher alive until the notification has been posted.
  auto self = shared_from_this();
  dispatch::Queue::main()->async([self] {
    platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification,
                                                       platform::Value::object(self));
  });
}

std::optional<std::uint32_t> Reachability::readFlags() const {
  return reachabilityRef_.source->flags(reachabilityRef_.target);
}

// For example, Reachable|IsWWAN with setReachableOnWWAN(false) gives false.
// Reachable|ConnectionRequired alone gives true, since only TransientConnection and
// ConnectionRequired set together count as unreachable.
bool Reachability::isReachableWithFlags(std::uint32_t flags) const {
  if (!(flags & platform::kReachabilityFlagsReachable)) return false;
  const std::uint32_t transientAndRequired = platform::kReachabilityFlagsTransientConnection |
                                             platform::kReachabilityFlagsConnectionRequired;
  if ((flags & transientAndRequired) == transientAndRequired) return false;
  if ((flags & platform::kReachabilityFlagsIsWWAN) && !reachableOnWWAN_) return false;
  return true;
}

bool Reachability::isReachable() const {
  auto flags = readFlags();
  return flags && isReachableWithFlags(*flags);
}

// This and isReachableViaWiFi read only the raw bits, without the transient-and-required rule or
// reachableOnWWAN_.
bool Reachability::isReachableViaWWAN() const {
  auto flags = readFlags();
  const std::uint32_t both =
      platform::kReachabilityFlagsReachable | platform::kReachabilityFlagsIsWWAN;
  return flags && (*flags & both) == both;
}

bool Reachability::isReachableViaWiFi() const {
  auto flags = readFlags();
  return flags && (*flags & platform::kReachabilityFlagsReachable) &&
         !(*flags & platform::kReachabilityFlagsIsWWAN);
}

bool Reachability::connectionRequired() const {
  auto flags = readFlags();
  return flags && (*flags & platform::kReachabilityFlagsConnectionRequired);
}

// Requires ConnectionRequired together with either on-traffic or on-demand.
bool Reachability::isConnectionOnDemand() const {
  auto flags = readFlags();
  return flags && (*flags & platform::kReachabilityFlagsConnectionRequired) &&
         (*flags & (platform::kReachabilityFlagsConnectionOnTraffic |
                    platform::kReachabilityFlagsConnectionOnDemand));
}

bool Reachability::isInterventionRequired() const {
  auto flags = readFlags();
  return flags && (*flags & platform::kReachabilityFlagsConnectionRequired) &&
         (*flags & platform::kReachabilityFlagsInterventionRequired);
}

// The WWAN bit chooses between the two reachable answers. With reachableOnWWAN_ false, a WWAN
// route is reported as NotReachable.
NetworkStatus Reachability::currentReachabilityStatus() const {
  auto flags = readFlags();
  if (!flags || !isReachableWithFlags(*flags)) return NotReachable;
  if (!(*flags & platform::kReachabilityFlagsIsWWAN)) return ReachableViaWiFi;
  return ReachableViaWWAN;
}

// A source that cannot be read and a source that answers 0 look the same here.
std::uint32_t Reachability::reachabilityFlags() const { return readFlags().value_or(0); }

std::string Reachability::currentReachabilityString() const {
  switch (currentReachabilityStatus()) {
    case ReachableViaWWAN:
      return "Cellular";
    case ReachableViaWiFi:
      return "WiFi";
    default:
      return "No Connection";
  }
}

// Each of the nine positions shows its letter when the bit is set and '-' when it is clear, with a
// space after the first two. That is 10 characters plus the terminator in 16 bytes; for example,
// Reachable alone gives "-R -------".
std::string Reachability::currentReachabilityFlags() const {
  std::uint32_t f = reachabilityFlags();
  auto bit = [f](std::uint32_t mask, char c) { return (f & mask) ? c : '-'; };
  using namespace platform;
  char text[16];
  std::snprintf(text, sizeof text, "%c%c %c%c%c%c%c%c%c", bit(kReachabilityFlagsIsWWAN, 'W'),
                bit(kReachabilityFlagsReachable, 'R'),
                bit(kReachabilityFlagsConnectionRequired, 'c'),
                bit(kReachabilityFlagsTransientConnection, 't'),
                bit(kReachabilityFlagsInterventionRequired, 'i'),
                bit(kReachabilityFlagsConnectionOnTraffic, 'C'),
                bit(kReachabilityFlagsConnectionOnDemand, 'D'),
                bit(kReachabilityFlagsIsLocalAddress, 'l'), bit(kReachabilityFlagsIsDirect, 'd'));
  return text;
}

// Returns the block by value, so the caller holds its own copy.
Reachability::NetworkReachable Reachability::reachableBlock() const {
  return reachableBlock_.get();
}

void Reachability::setReachableBlock(NetworkReachable block) {
  reachableBlock_.set(std::move(block));
}

Reachability::NetworkUnreachable Reachability::unreachableBlock() const {
  return unreachableBlock_.get();
}

void Reachability::setUnreachableBlock(NetworkUnreachable block) {
  unreachableBlock_.set(std::move(block));
}
