/*
 * Reads the kernel's IPv4 and IPv6 TCP tables line by line, skipping each title line, and keeps
 * the local address, both ports, the state and the queue field of every socket. A table that
 * cannot be opened adds no sockets.
 */
#include "support/TcpTable.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// The port of "<hex address>:<hex port>".
std::uint16_t portOf(const std::string& endpoint) {
  // The last colon is searched because the port follows it: "0100007F:1F90" gives 0x1F90, that is
  // 8080. An endpoint without a colon gives port 0.
  const std::size_t colon = endpoint.rfind(':');
  return colon == std::string::npos
             ? 0
             : static_cast<std::uint16_t>(std::stoul(endpoint.substr(colon + 1), nullptr, 16));
}

}  // namespace

std::vector<TcpSocket> tcpSockets() {
  std::vector<TcpSocket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote;
      TcpSocket socket;
      fields >> slot >> local >> remote >> socket.state >> socket.queues;
      socket.localAddress = local.substr(0, local.rfind(':'));
      socket.localPort = portOf(local);
      socket.remotePort = portOf(remote);
      sockets.push_back(std::move(socket));
    }
  }
  return sockets;
}

}  // namespace testsupport
