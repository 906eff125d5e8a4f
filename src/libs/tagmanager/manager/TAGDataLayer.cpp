/*
 * Implements the data layer. push queues an update under a recursive lock, and only the outermost
 * push drains the queue, so pushes made from listeners run in order after the current update. Each
 * update is expanded by dotted keys and deep-merged under the model lock. Listeners then hear of
 * it outside that lock. Reads walk the model by dotted path under the same lock.
 */
#include "tagmanager/manager/TAGDataLayer.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/Assert.h"

namespace {

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('.', start);
    // "a.b" splits into "a" and "b"; "a..b" gives an empty middle key, and "" gives one empty key.
    parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Merges a list or dictionary `source` into `slot`, replacing what is there unless it is of the
// same kind; anything else replaces `slot`.
void mergeInto(const platform::Value& source, platform::Value& slot) {
  if (const platform::Array* list = source.asArray()) {
    if (!slot.asArray()) slot = platform::Array{};
    TAGDataLayer::mergeList(*list, *slot.asArray());
  } else if (const platform::Dictionary* map = source.asDictionary()) {
    if (!slot.asDictionary()) slot = platform::Dictionary{};
    TAGDataLayer::mergeMap(*map, *slot.asDictionary());
  } else {
    slot = source;
  }
}

}  // namespace

void TAGDataLayer::push(const platform::Dictionary& update) {
  platform::RecursiveMutexLock lock(pushLock_);
  updateQueue_.push_back(update);
  // fetch_add returns the depth before this push, so only a push with nothing beneath it drains.
  // The Restore guard undoes the count even when the drain throws.
  std::int32_t depth = _pushDepth.fetch_add(1);
  struct Restore {
    std::atomic<std::int32_t>& depth;
    ~Restore() { depth.fetch_sub(1); }
  } restore{_pushDepth};
  if (depth == 0) processQueuedUpdates();
}

void TAGDataLayer::pushValue(const platform::Value& value, const std::string& keyPath) {
  push(expandKey(keyPath, value));
}

void TAGDataLayer::processQueuedUpdates() {
  int processed = 0;
  while (!updateQueue_.empty()) {
    platform::Dictionary update = std::move(updateQueue_.front());
    updateQueue_.pop_front();
    processUpdate(update);
    // processed is counted after each update, so the 501st update is merged and notified before
    // the check fires.
    if (++processed > kMaxUpdatesPerDrain) {
      updateQueue_.clear();
      throw platform::Exception("TAGListenerPushLoop",
                                "Seems like an infinite loop of pushing to the data layer?");
    }
  }
}

void TAGDataLayer::processUpdate(const platform::Dictionary& update) {
  {
    platform::MutexLock lock(modelMutex_);
    // Each top-level key is expanded, so a pushed key "a.b" merges into a -> b rather than making
    // a key that contains a dot.
    for (const auto& [key, value] : update) mergeMap(expandKey(key, value), model_);
  }
  notifyListeners(update);
}

void TAGDataLayer::notifyListeners(const platform::Dictionary& update) {
  std::set<std::shared_ptr<TAGDataLayerListener>> listeners;
  {
    platform::MutexLock lock(listenersMutex_);
    // Listeners are called from a copy, outside the lock, so a listener may register or unregister
    // listeners without deadlocking.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener->changed(update);
}

const platform::Value* TAGDataLayer::locate(const std::string& keyPath) const {
  const platform::Dictionary* current = &model_;
  const platform::Value* found = nullptr;
  for (const std::string& part : splitPath(keyPath)) {
    // For the model {a: {b: 1}}, "a.b" finds 1. "a.b.c" stops at 1, which is no dictionary, and
    // returns null. For {a: null}, "a.b" returns the null value.
    if (!current) return nullptr;
    found = platform::find(*current, part);
    if (!found || found->isNull()) return found;
    current = found->asDictionary();
  }
  return found;
}

std::optional<platform::Value> TAGDataLayer::get(const std::string& keyPath) const {
  platform::MutexLock lock(modelMutex_);
  const platform::Value* found = locate(keyPath);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<platform::Value> TAGDataLayer::get(const std::string& keyPath, std::size_t limit,
                                                 const Admit& admit, bool& refused) const {
  refused = false;
  platform::MutexLock lock(modelMutex_);
  const platform::Value* found = locate(keyPath);
  if (!found) return std::nullopt;
  if (!admit(sizeOf(*found, limit))) {
    refused = true;
    return std::nullopt;
  }
  return *found;
}

namespace {

void addSize(const platform::Value& value, std::size_t limit, std::size_t& size) {
  size += TAGDataLayer::kValueBytes;
  if (const std::string* text = value.asText()) {
    size += text->size();
  } else if (const platform::Bytes* bytes = value.asBytes()) {
    size += bytes->size();
  } else if (const platform::Array* list = value.asArray()) {
    for (const auto& item : *list) {
      // The limit is checked only before each element, so size may overshoot it; sizeOf clamps the
      // result to limit + 1.
      if (size > limit) return;
      addSize(item, limit, size);
    }
  } else if (const platform::Dictionary* map = value.asDictionary()) {
    for (const auto& [key, item] : *map) {
      if (size > limit) return;
      size += key.size();
      addSize(item, limit, size);
    }
  }
}

}  // namespace

std::size_t TAGDataLayer::sizeOf(const platform::Value& value, std::size_t limit) {
  std::size_t size = 0;
  addSize(value, limit, size);
  // For the text "abc" the size is 8 + 3 = 11; for {k: "v"} it is 8 + 1 + 8 + 1 = 18.
  return std::min(size, limit + 1);
}

void TAGDataLayer::registerListener(std::shared_ptr<TAGDataLayerListener> listener) {
  platform::MutexLock lock(listenersMutex_);
  listeners_.insert(std::move(listener));
}

void TAGDataLayer::unregisterListener(const std::shared_ptr<TAGDataLayerListener>& listener) {
  platform::MutexLock lock(listenersMutex_);
  listeners_.erase(listener);
}

platform::Dictionary TAGDataLayer::expandKey(const std::string& key, const platform::Value& value) {
  std::vector<std::string> parts = splitPath(key);
  platform::Value nested = value;
  // The nesting is built from the innermost step outwards: "a.b.c" with v becomes {a: {b: {c:
  // v}}}.
  for (std::size_t i = parts.size(); i-- > 1;) {
    nested = platform::Dictionary{{parts[i], std::move(nested)}};
  }
  return platform::Dictionary{{parts[0], std::move(nested)}};
}

void TAGDataLayer::mergeMap(const platform::Dictionary& source, platform::Dictionary& target) {
  // operator[] creates a default slot for a new key, which mergeInto then fills or replaces.
  for (const auto& [key, value] : source) mergeInto(value, target[key]);
}

void TAGDataLayer::mergeList(const platform::Array& source, platform::Array& target) {
  // Padding grows the target to the source's length; a longer target keeps its extra elements
  // untouched.
  if (target.size() < source.size()) target.resize(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) mergeInto(source[i], target[i]);
}
