#include "platform/net/AddressScope.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

struct Range {
  std::uint32_t start;
  int bits;
};

// The IPv4 ranges that are not the public internet.
constexpr Range kLocalIPv4[] = {
    {0x00000000, 8},   // "this" network
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // shared address space (carrier-grade NAT)
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 24},  // protocol assignments
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved and broadcast
};

bool isPublicIPv4(std::uint32_t address) {
  for (const Range& range : kLocalIPv4) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - range.bits);
    if ((address & mask) == range.start) return false;
  }
  return true;
}

std::uint32_t ipv4At(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool isPublicIPv6(const unsigned char* bytes) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr unsigned char kTranslated[12] = {0, 0x64, 0xFF, 0x9B};
  // An IPv4 address carried in an IPv6 one reaches that IPv4 address.
  if (std::memcmp(bytes, kMapped, 12) == 0 || std::memcmp(bytes, kTranslated, 12) == 0) {
    return isPublicIPv4(ipv4At(bytes + 12));
  }
  // Only the global unicast range (2000::/3) is public; of it, the documentation range is not.
  if ((bytes[0] & 0xE0) != 0x20) return false;
  return !(bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8);
}

}  // namespace

bool AddressScope::isPublic(const std::string& address) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) return isPublicIPv4(ipv4At(bytes));
  if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1) return isPublicIPv6(bytes);
  return false;
}

}  // namespace platform
