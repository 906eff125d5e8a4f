/*
 * Closes the held descriptor when another replaces it; a self-move, or a reset to the same number,
 * leaves it open.
 */
#include "platform/foundation/Descriptor.h"

#include <unistd.h>

namespace platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Descriptor::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace platform
