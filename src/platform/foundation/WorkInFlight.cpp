/*
 * Holds the one process-wide atomic count behind WorkInFlight: begin adds, end subtracts and count
 * reads it, each with the default sequentially consistent ordering.
 */
#include "platform/foundation/WorkInFlight.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<std::size_t>& inFlight() {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace

void WorkInFlight::begin(std::size_t count) { inFlight().fetch_add(count); }

void WorkInFlight::end(std::size_t count) { inFlight().fetch_sub(count); }

std::size_t WorkInFlight::count() { return inFlight().load(); }

}  // namespace platform
