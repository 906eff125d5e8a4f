#include "download/LectureFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "download/LectureURL.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Paths.h"

namespace {

// The error of the system call that just failed; read before anything else can change it.
int lastError() { return errno ? errno : EIO; }

// Writes `text` to the file `path`; 0 or the error of the step that failed.
int writeFile(const std::string& path, std::string_view text) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return lastError();
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
    error = lastError();
  if (std::fclose(file) != 0 && !error) error = lastError();
  return error;
}

}  // namespace

std::shared_ptr<const LectureFolder> LectureFolder::open(const std::string& path,
                                                         platform::Error* error,
                                                         LearnerFolder::Missing missing) {
  platform::Descriptor fd = LearnerFolder::open(path, error, missing);
  if (!fd) return nullptr;
  return std::make_shared<const LectureFolder>(path, std::move(fd));
}

std::shared_ptr<const LectureFolder> LectureFolder::openPath(const std::string& path, int* error) {
  platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    *error = lastError();
    return nullptr;
  }
  return std::make_shared<const LectureFolder>(path, std::move(fd));
}

std::string LectureFolder::partialPathFor(const std::string& targetPath) {
  static const std::string kSuffix = ".temp";
  std::string prefix = platform::md5Hex(targetPath).substr(0, 16) + "_";
  // The partial name must itself be storable when the target's name is near the limit; the
  // prefix already tells targets apart, so the name may lose some of its end.
  std::string name =
      LectureURL::fitFileName(LectureURL::fileName(targetPath),
                              LectureURL::kMaxFileNameBytes - prefix.size() - kSuffix.size());
  return platform::Paths::temporary() + "/" + prefix + name + kSuffix;
}

LectureFolder::LectureFolder(std::string path, platform::Descriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

bool LectureFolder::isFile(const std::string& name, std::uint64_t* size) const {
  struct stat attributes {};
  if (::fstatat(fd_.get(), name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(attributes.st_mode))
    return false;
  if (size) *size = static_cast<std::uint64_t>(attributes.st_size);
  return true;
}

platform::Descriptor LectureFolder::openRegular(const std::string& name,
                                                std::uint64_t* size) const {
  // Not a FIFO's open, which would wait for a writer: only what is a file when opened is read.
  platform::Descriptor file(
      ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat attributes {};
  if (file && (::fstat(file.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode))) {
    file.reset();
    errno = EINVAL;
  }
  *size = static_cast<std::uint64_t>(attributes.st_size);
  return file;
}

namespace {

// Up to `count` bytes of `file` from `offset` on, as many as it holds.
std::string readAt(int file, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(file, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::optional<std::string> LectureFolder::read(const std::string& name, std::size_t limit,
                                               bool* whole) const {
  std::uint64_t size = 0;
  platform::Descriptor file = openRegular(name, &size);
  if (!file) return std::nullopt;
  // As much as the file holds, not the limit: a short file costs its size.
  std::string bytes =
      readAt(file.get(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)));
  if (whole) *whole = bytes.size() < limit || size <= limit;
  return bytes;
}

std::optional<std::string> LectureFolder::readEnd(const std::string& name, std::size_t limit,
                                                  std::uint64_t* offset) const {
  std::uint64_t size = 0;
  platform::Descriptor file = openRegular(name, &size);
  if (!file) return std::nullopt;
  const std::uint64_t from = size - std::min<std::uint64_t>(size, limit);
  if (offset) *offset = from;
  return readAt(file.get(), from, static_cast<std::size_t>(size - from));
}

int LectureFolder::remove(const std::string& name) const {
  if (::unlinkat(fd_.get(), name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return lastError();
  if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return lastError();
}

int LectureFolder::moveInto(const std::string& from, const std::string& name) const {
  // Once per file of a lecture: the system's rename, the target not looked at first.
  if (::renameat(AT_FDCWD, from.c_str(), fd_.get(), name.c_str()) == 0) return 0;
  const int error = lastError();
  // Only what a rename cannot replace, a folder of that name (itself, not through a link),
  // gives way, and only when empty; then the move is tried once more.
  struct stat attributes {};
  if (::fstatat(fd_.get(), name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(attributes.st_mode))
    return error;
  if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0) return lastError();
  return ::renameat(AT_FDCWD, from.c_str(), fd_.get(), name.c_str()) == 0 ? 0 : lastError();
}

int LectureFolder::write(const std::string& name, std::string_view text) const {
  const std::string partial = partialPathOf(name);
  int error = writeFile(partial, text);
  if (!error) error = moveInto(partial, name);
  // Kept, it would hold space a full disk needs, or be taken up as a partial download.
  if (error) std::remove(partial.c_str());
  return error;
}
