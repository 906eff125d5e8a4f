/*
 * Opens a folder as an O_PATH directory descriptor, closed on exec, and hands it out as a shared
 * FolderHandle that owns it.
 */
#include "platform/foundation/FolderHandle.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {

std::shared_ptr<const FolderHandle> FolderHandle::open(const std::string& path, int* error) {
  Descriptor fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    *error = errno;
    return nullptr;
  }
  return std::shared_ptr<const FolderHandle>(new FolderHandle(path, std::move(fd)));
}

}  // namespace platform
