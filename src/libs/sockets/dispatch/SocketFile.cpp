/*
 * Opens a regular file read-only and non-blocking as a SocketFile that holds its descriptor and
 * size, or wraps a descriptor the caller already opened.
 */
#include "sockets/dispatch/SocketFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::shared_ptr<SocketFile> SocketFile::openRegular(const std::string& path, int* openError) {
  platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (openError) *openError = errno;
    return nullptr;
  }
  struct stat attributes {};
  bool statted = ::fstat(fd.get(), &attributes) == 0;
  // A failed fstat reports errno, while a file that is not regular reports 0, and both return
  // null.
  if (!statted || !S_ISREG(attributes.st_mode)) {
    if (openError) *openError = statted ? 0 : errno;
    return nullptr;
  }
  if (openError) *openError = 0;
  return std::shared_ptr<SocketFile>(
      new SocketFile(fd.release(), static_cast<std::uint64_t>(attributes.st_size)));
}

std::shared_ptr<SocketFile> SocketFile::adopt(int fd, std::uint64_t size) {
  return std::shared_ptr<SocketFile>(new SocketFile(fd, size));
}
