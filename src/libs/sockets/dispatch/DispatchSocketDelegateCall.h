#pragma once
// DispatchSocketDelegateCall: the work that carries one of a socket's frequent delegate calls (a
// read's data, a write's completion, the progress of either) to the delegate queue. What the call
// needs (the delegate, the socket, the bytes or the length, the tag) travels inside the queued
// work itself, which keeps closures of this size in place: the call allocates nothing and touches
// no record of its own. The rarer calls (connect, accept, disconnect, TLS) keep their general
// closures.

#include <cstddef>
#include <memory>

#include "platform/dispatch/Work.h"
#include "sockets/dispatch/SocketData.h"

class DispatchSocket;
class DispatchSocketDelegate;

class DispatchSocketDelegateCall {
 public:
  enum class Kind { ReadData, ReadPartialData, WriteData, WritePartialData };

  // The work that makes the call of `kind` on `delegate`: `data` for ReadData, `length` for the
  // partial calls. `socket` may be null (tests); the delegate is told so.
  static platform::dispatch::Work make(Kind kind, std::shared_ptr<DispatchSocketDelegate> delegate,
                                       std::shared_ptr<DispatchSocket> socket, SocketData data,
                                       long tag, std::size_t length);
};
