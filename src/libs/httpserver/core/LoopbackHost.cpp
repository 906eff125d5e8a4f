#include "httpserver/core/LoopbackHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <string>

bool LoopbackHost::names(std::string_view value) {
  // A bracketed IPv6 literal holds colons of its own: its port comes after the bracket.
  std::size_t nameEnd = value.find(value.empty() || value.front() != '[' ? ':' : ']');
  // The ']' stays in the name: for "[::1]:80", nameEnd moves from 4 to 5, the ':'.
  if (nameEnd != std::string_view::npos && value.front() == '[') ++nameEnd;
  const std::string_view name = value.substr(0, nameEnd);
  if (!isLoopbackName(name)) return false;
  if (nameEnd >= value.size()) return true;
  if (value[nameEnd] != ':') return false;
  return isPort(value.substr(nameEnd + 1));
}

bool LoopbackHost::isLoopbackName(std::string_view name) {
  if (name.size() == 9 && ::strncasecmp(name.data(), "localhost", 9) == 0) return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    const std::string inside(name.substr(1, name.size() - 2));
    in6_addr address{};
    return ::inet_pton(AF_INET6, inside.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  // inet_pton takes only the four-part dotted-decimal form, without leading zeros.
  const std::string text(name);
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool LoopbackHost::isPort(std::string_view port) {
  if (port.size() > 5) return false;
  unsigned number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number <= 65535;
}
