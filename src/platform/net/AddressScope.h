#pragma once
// AddressScope: whether an address a connection reached is on the public internet, or on this
// device or a network of its own (loopback, link-local, private ranges, shared address space,
// multicast and the reserved ones), as browsers tell a public page from the services it must not
// reach. Judged on the address itself, in its text form ("203.0.113.7", "::1"), an IPv4 address
// inside an IPv6 one judged as that IPv4 address.

#include <string>

namespace platform {

class AddressScope {
 public:
  // False for anything that is not a public address, text that is no address included.
  static bool isPublic(const std::string& address);
};

}  // namespace platform
