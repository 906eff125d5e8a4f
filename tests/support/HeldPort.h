#pragma once
// A TCP port of 127.0.0.1 held by a listening socket, standing for another program that holds
// it, or a bare listener a test accepts on itself; the kernel picks a free one. Released when the
// object goes.

#include <cstdint>

namespace testsupport {

class HeldPort {
 public:
  // `backlog`: the connections the kernel completes before anybody accepts them.
  explicit HeldPort(int backlog = 1);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // The held port; 0 when no socket could be made.
  std::uint16_t port() const { return port_; }
  // The listening socket; -1 when none could be made.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testsupport
