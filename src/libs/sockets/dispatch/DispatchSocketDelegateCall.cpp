/*
 * Builds the queued work for the four frequent delegate calls. Each case moves the delegate and
 * socket into a lambda that captures only what its call uses: the data for a read, a length for
 * either partial call, and neither for a write's completion.
 */
#include "sockets/dispatch/DispatchSocketDelegateCall.h"

#include <utility>

#include "sockets/dispatch/DispatchSocketDelegate.h"

platform::dispatch::Work DispatchSocketDelegateCall::make(
    Kind kind, std::shared_ptr<DispatchSocketDelegate> delegate,
    std::shared_ptr<DispatchSocket> socket, SocketData data, long tag, std::size_t length) {
  switch (kind) {
    case Kind::ReadData:
      return [delegate = std::move(delegate), socket = std::move(socket), data = std::move(data),
              tag] { delegate->socketDidReadData(socket, data, tag); };
    case Kind::ReadPartialData:
      return [delegate = std::move(delegate), socket = std::move(socket), length, tag] {
        delegate->socketDidReadPartialDataOfLength(socket, length, tag);
      };
    case Kind::WriteData:
      return [delegate = std::move(delegate), socket = std::move(socket), tag] {
        delegate->socketDidWriteDataWithTag(socket, tag);
      };
    case Kind::WritePartialData:
      return [delegate = std::move(delegate), socket = std::move(socket), length, tag] {
        delegate->socketDidWritePartialDataOfLength(socket, length, tag);
      };
  }
  // Reached only when `kind` holds none of the four enumerators; the caller then gets empty work.
  return nullptr;
}
