/*
 * Implements the buffered listing: `next` refills its one buffer through getdents64 only when
 * drained, while `reset` and `seek` empty that buffer so the following `next` reads afresh.
 */
#include "platform/foundation/FolderReader.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

FolderReader::FolderReader(int folder)
    : folder_(folder), buffer_(std::make_unique<char[]>(kBufferBytes)) {}

bool FolderReader::next(Entry* entry) {
  for (;;) {
    if (drained()) {
      const ssize_t length = ::getdents64(folder_, buffer_.get(), kBufferBytes);
      offset_ = 0;
      // A read of 0 (the end) or -1 leaves an empty buffer, so `drained` stays true and each later
      // `next` asks the system again.
      length_ = length > 0 ? static_cast<std::size_t>(length) : 0;
      error_ = length < 0 ? errno : 0;
      if (length <= 0) return false;
    }
    const auto* found = reinterpret_cast<const struct dirent64*>(buffer_.get() + offset_);
    // Stepping by d_reclen comes before "." and ".." are skipped, so a skipped entry is never read
    // twice.
    offset_ += found->d_reclen;
    if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
    *entry = Entry{found->d_name, found->d_type, found->d_off};
    return true;
  }
}

void FolderReader::reset(int folder) {
  folder_ = folder;
  length_ = 0;
  offset_ = 0;
  error_ = 0;
}

bool FolderReader::seek(off_t offset) {
  // Emptying the buffer keeps entries read before the seek from being handed out after it.
  length_ = 0;
  offset_ = 0;
  if (::lseek(folder_, offset, SEEK_SET) >= 0) return true;
  error_ = errno;
  return false;
}

}  // namespace platform
