#pragma once
// The kernel's table of TCP sockets (/proc/net/tcp and tcp6), for tests that look at the server's
// sockets from outside: who listens where, and what bytes wait in a socket's queues.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TcpSocket {
  std::string localAddress;  // hex, as the kernel lists it
  std::uint16_t localPort = 0;
  std::uint16_t remotePort = 0;
  std::string state;   // hex: "0A" listening, "01" established
  std::string queues;  // hex "<bytes to send>:<bytes to read>"; for a listener, its backlog
};

// Every TCP socket of the host's network namespace, IPv4 and IPv6.
std::vector<TcpSocket> tcpSockets();

}  // namespace testsupport
