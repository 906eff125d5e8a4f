#pragma once
// byteReader: a read source whose handler takes one byte of its descriptor, then calls `then`;
// made suspended, as every source is.

#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace dispatchtest {

inline std::shared_ptr<platform::dispatch::Source> byteReader(
    int fd, const std::shared_ptr<platform::dispatch::Queue>& queue, std::function<void()> then) {
  auto source = platform::dispatch::Source::makeRead(fd, queue);
  source->setEventHandler([fd, then = std::move(then)] {
    char c;
    [[maybe_unused]] auto n = ::read(fd, &c, 1);
    then();
  });
  return source;
}

}  // namespace dispatchtest
