#include "model/LearnerFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/foundation/ConfinedWalk.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;
// The steps below the home folder only walked through, not judged by owner and mode:
// `Documents`, which other parts of the application make with the process's umask.
constexpr std::size_t kSharedSteps = 1;

// The folders of `path` below `home`, in order; false when `path` does not lie below it or
// climbs out by "..".
bool stepsBelow(const std::string& home, const std::string& path, std::vector<std::string>* steps) {
  std::string_view base(home);
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (path.compare(0, base.size(), base) != 0) return false;
  std::string_view rest = std::string_view(path).substr(base.size());
  if (!rest.empty() && rest.front() != '/') return false;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    if (step == "..") return false;
    steps->emplace_back(step);
  }
  return true;
}

// The error of the system call that just failed; read before anything else can change it.
int lastError() { return errno ? errno : EIO; }

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

platform::Descriptor refuse(int code, const std::string& reason, platform::Error* error) {
  platform::SystemLog::write("LearnerFolder: " + reason + ": " + std::strerror(code));
  if (error) *error = platform::Error::posix(code, reason);
  return platform::Descriptor();
}

// Why the folder opened as `fd` is not the learner's own; empty when it is. Judged on the very
// descriptor the caller goes on with.
std::string whyNotOwn(int fd) {
  struct stat attributes {};
  if (::fstat(fd, &attributes) != 0)
    return std::string("its owner cannot be read: ") + std::strerror(errno);
  if (attributes.st_uid != ::geteuid()) return "a folder of another user";
  if (attributes.st_mode & (S_IWGRP | S_IWOTH)) return "a folder others may write in";
  return {};
}

}  // namespace

std::string LearnerFolder::pathFor(long long userId) {
  // Named, not made: `open` makes it.
  return platform::Paths::join(platform::Paths::join(platform::Paths::home(), "Documents"),
                               std::to_string(userId));
}

platform::Descriptor LearnerFolder::open(const std::string& path, platform::Error* error,
                                         Missing missing) {
  const std::string home = platform::Paths::home();
  std::vector<std::string> steps;
  if (!stepsBelow(home, path, &steps))
    return refuse(EXDEV, "refusing " + quoted(path) + ", which is not below the home folder",
                  error);
  platform::Descriptor folder(::open(home.c_str(), kFolderFlags | O_CLOEXEC));
  if (!folder) {
    const int code = lastError();
    return refuse(code, "cannot open the home folder " + quoted(home), error);
  }
  std::string walked = home;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    walked = platform::Paths::join(walked, step);
    if (missing == Missing::Made && ::mkdirat(folder.get(), step.c_str(), 0755) != 0 &&
        errno != EEXIST) {
      const int code = lastError();
      return refuse(code, "cannot make the folder " + quoted(walked), error);
    }
    int failure = 0;
    platform::Descriptor next(
        platform::ConfinedWalk::open(folder.get(), step, kFolderFlags, &failure));
    if (!next && failure == ENOENT && missing == Missing::Refused) {
      if (error) *error = platform::Error::posix(ENOENT, "no folder " + quoted(walked));
      return next;
    }
    if (!next)
      return refuse(failure, "refusing " + quoted(walked) + ", a link or no folder", error);
    if (i >= kSharedSteps) {
      const std::string why = whyNotOwn(next.get());
      if (!why.empty()) return refuse(EPERM, "refusing " + quoted(walked) + ", " + why, error);
    }
    folder = std::move(next);
  }
  return folder;
}
