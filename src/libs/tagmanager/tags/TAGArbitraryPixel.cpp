/*
 * Sends one pixel hit for each evaluation, with its URL built from the tag's properties, and keeps
 * an "unrepeatable" id from being sent twice. evaluateTrackingTag holds the process-wide
 * evaluation lock while it checks the id with idProcessed, sends the hit, records the id with
 * cacheUnrepeatableId and asks for a coalesced asynchronous write of the whole set. The shared
 * Unrepeatable state is created once and never deleted. Its inner mutex guards the id set and the
 * pending-write flag. When both locks are held, the evaluation lock is taken first.
 */
#include "tagmanager/tags/TAGArbitraryPixel.h"

#include <deque>
#include <optional>
#include <unordered_set>

#include "tagmanager/base/TAGLog.h"
#include "tagmanager/base/TAGPropertyListUtil.h"
#include "tagmanager/pixel/TAGDispatcher.h"
#include "tagmanager/values/TAGValueEscapeUtil.h"

namespace {

// The property list that holds the sent ids. Both idInPlist and the asynchronous write use this
// name.
constexpr const char* kUnrepeatableFile = "tm_img_unrepeatable";

// The ids sent by any pixel tag of the process, oldest first. Every pixel tag checks, sends and
// records under `evaluation`, so one id is sent once however many tags evaluate it at the same
// time.
struct Unrepeatable {
  // Held across the check, the send and the record, so two tags with the same id cannot both pass
  // idProcessed before either has recorded it.
  platform::Mutex evaluation ACQUIRED_BEFORE(mutex);
  platform::Mutex mutex;
  // Absent until first needed (then read from the file).
  std::optional<std::deque<std::string>> order GUARDED_BY(mutex);
  // Holds the same ids as `order` and answers lookups in constant time. rememberLocked changes the
  // two together.
  std::unordered_set<std::string> known GUARDED_BY(mutex);
  // A write of the ids is asked for and has not taken its copy yet.
  bool writePending GUARDED_BY(mutex) = false;
};

Unrepeatable& unrepeatable() {
  // Never deleted, so a write callback that runs late never meets a destroyed object.
  static auto* shared = new Unrepeatable;
  return *shared;
}

// Records `id` as the newest; past the bound, the oldest ids go.
void rememberLocked(Unrepeatable& shared, const std::string& id) REQUIRES(shared.mutex) {
  // Once the deque exists, idProcessed answers from memory and never reads the file, even if this
  // first recording came before any read.
  if (!shared.order) shared.order.emplace();
  // A duplicate is left where it is and not moved to the newest end.
  if (!shared.known.insert(id).second) return;
  shared.order->push_back(id);
  // With 1000 ids held, recording a 1001st removes the front id from both `order` and `known`.
  while (shared.order->size() > TAGArbitraryPixel::kMaxUnrepeatableIds) {
    shared.known.erase(shared.order->front());
    shared.order->pop_front();
  }
}

// The ids of the file, which keeps no order: they count as older than any this run records.
void rememberFileLocked(Unrepeatable& shared, const platform::Dictionary* stored)
    REQUIRES(shared.mutex) {
  // Replaces whatever the set held. File ids longer than the byte bound are skipped, and the rest
  // are recorded in the dictionary's iteration order, so the first of them are the first dropped.
  shared.order.emplace();
  shared.known.clear();
  if (!stored) return;
  for (const auto& [id, value] : *stored) {
    if (id.size() <= TAGArbitraryPixel::kMaxUnrepeatableIdBytes) rememberLocked(shared, id);
  }
}

// If the URL encoding fails, the result is an empty text.
std::string encoded(const TAGObject& object) {
  return TAGValueEscapeUtil::urlEncode(*TAGTypes::objectToString(object)).value_or("");
}

}  // namespace

TAGArbitraryPixel::TAGArbitraryPixel(std::shared_ptr<TAGHitSender> hitSender)
    : TAGTrackingTag(functionId(), std::set<std::string>{urlKey()}),
      hitSender_(std::move(hitSender)) {}

std::shared_ptr<TAGHitSender> TAGArbitraryPixel::getHitSender() const {
  // Read at each send, so a null sender always means the current dispatcher instance.
  return hitSender_ ? hitSender_ : TAGDispatcher::instance();
}

void TAGArbitraryPixel::evaluateTrackingTag(const TAGPropertyMap& properties) {
  std::optional<std::string> id;
  if (auto value = propertyOf(properties, "unrepeatable")) id = *TAGTypes::valueToString(value);

  // Checked before any lock is taken, so a refused id never waits for other tags' evaluations.
  if (id && id->size() > kMaxUnrepeatableIdBytes) {
    TAGLog::warning("ArbitraryPixel: unrepeatable id longer than " +
                    std::to_string(kMaxUnrepeatableIdBytes) +
                    " bytes: not sending hit: " + TAGLog::excerpt(*id));
    return;
  }

  Unrepeatable& shared = unrepeatable();
  platform::MutexLock evaluation(shared.evaluation);
  // The id was already sent: nothing is sent and nothing is written.
  if (id && idProcessed(*id)) return;

  std::optional<std::string> url;
  if (auto value = propertyOf(properties, urlKey())) url = *TAGTypes::valueToString(value);
  if (auto value = propertyOf(properties, "additional_params")) {
    TAGObject params = TAGTypes::valueToObject(value);
    const TAGObject::List* list = params.list();
    // A wrong shape drops the whole hit. No URL without the parameters goes out.
    if (!list) {
      TAGLog::warning("ArbitraryPixel: additional params not a list: not sending partial hit: " +
                      url.value_or("(null)"));
      return;
    }
    std::string separator = url && url->find('?') == std::string::npos ? "?" : "&";
    std::vector<std::string> parts;
    for (const auto& element : *list) {
      const TAGObject::Map* map = element.map();
      if (!map) {
        TAGLog::warning(
            "ArbitraryPixel: additional params contains non-map: not sending partial hit: " +
            url.value_or("(null)"));
        return;
      }
      addDictionary(*map, parts);
    }
    url = url.value_or("(null)") + separator + getQueryParametersStringFromArray(parts);
  }
  getHitSender()->sendHitToUrl(url.value_or("(null)"));

  if (!id) return;
  // Recorded only after the send, and still under the evaluation lock.
  cacheUnrepeatableId(*id);
  {
    platform::MutexLock lock(shared.mutex);
    // A write already waiting will copy the set when it runs, and that copy includes this id. So
    // no second write is queued.
    if (shared.writePending) return;
    shared.writePending = true;
  }
  // The flag is cleared before the copy is taken, so an id recorded after this copy asks for
  // another write. If clearCache has reset the set, the callback returns false and leaves `latest`
  // untouched.
  TAGPropertyListUtil::writeLatestPropertyListAsync(kUnrepeatableFile, [](platform::Value& latest) {
    Unrepeatable& shared = unrepeatable();
    platform::MutexLock lock(shared.mutex);
    shared.writePending = false;
    if (!shared.order) return false;
    platform::Dictionary ids;
    for (const auto& id : *shared.order) ids.emplace(id, platform::Value("true"));
    latest = platform::Value(std::move(ids));
    return true;
  });
}

void TAGArbitraryPixel::addDictionary(const TAGObject::Map& dictionary,
                                      std::vector<std::string>& array) {
  for (const auto& [key, value] : dictionary) array.push_back(encoded(key) + "=" + encoded(value));
}

std::string TAGArbitraryPixel::getQueryParametersStringFromArray(
    const std::vector<std::string>& array) {
  std::string joined;
  for (const auto& part : array) {
    if (!joined.empty()) joined += "&";
    joined += part;
  }
  return joined;
}

bool TAGArbitraryPixel::idProcessed(const std::string& id) {
  Unrepeatable& shared = unrepeatable();
  {
    platform::MutexLock lock(shared.mutex);
    // Once the set is loaded, it answers without touching the file.
    if (shared.order) return shared.known.count(id) > 0;
  }
  // The file is read once, into the set, rather than for every id the set does not know.
  auto stored = TAGPropertyListUtil::readPropertyList(kUnrepeatableFile);
  platform::MutexLock lock(shared.mutex);
  if (!shared.order) rememberFileLocked(shared, stored ? stored->asDictionary() : nullptr);
  return shared.known.count(id) > 0;
}

// Looks only at the in-memory set, which may not have been loaded from the file yet.
bool TAGArbitraryPixel::idInCache(const std::string& id) {
  Unrepeatable& shared = unrepeatable();
  platform::MutexLock lock(shared.mutex);
  return shared.known.count(id) > 0;
}

// Reads the file on each call and does not load the set.
bool TAGArbitraryPixel::idInPlist(const std::string& id) {
  auto stored = TAGPropertyListUtil::readPropertyList(kUnrepeatableFile);
  const platform::Dictionary* dictionary = stored ? stored->asDictionary() : nullptr;
  return dictionary && dictionary->count(id) > 0;
}

void TAGArbitraryPixel::cacheUnrepeatableId(const std::string& id) {
  Unrepeatable& shared = unrepeatable();
  platform::MutexLock lock(shared.mutex);
  rememberLocked(shared, id);
}

void TAGArbitraryPixel::clearCache() {
  Unrepeatable& shared = unrepeatable();
  platform::MutexLock lock(shared.mutex);
  // The next idProcessed reads the file again. A write still pending finds no set and writes
  // nothing.
  shared.order.reset();
  shared.known.clear();
}
