// Which addresses are public: those of this device and of its own networks are not, in either
// family, an IPv4 address carried in an IPv6 one judged as itself.

#include <gtest/gtest.h>

#include "platform/net/AddressScope.h"

namespace platform {
namespace {

TEST(AddressScopeTest, OnlyPublicAddressesArePublic) {
  struct Case {
    const char* address;
    bool isPublic;
  } cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::6810:85e5", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:192.168.0.1", false},
      {"::ffff:93.184.216.34", true},
      {"64:ff9b::a00:1", false},
      {"2001:db8::1", false},
      {"localhost", false},
      {"", false},
      {"1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressScope::isPublic(c.address), c.isPublic) << c.address;
}

}  // namespace
}  // namespace platform
