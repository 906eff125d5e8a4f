#include "model/LearnerFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/foundation/ConfinedWalk.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;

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

}  // namespace

std::string LearnerFolder::pathFor(long long userId) {
  // Named, not made: `open` makes it.
  return platform::Paths::join(platform::Paths::join(platform::Paths::home(), "Documents"),
                               std::to_string(userId));
}

platform::Descriptor LearnerFolder::open(const std::string& path, platform::Error* error) {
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
  for (const std::string& step : steps) {
    walked = platform::Paths::join(walked, step);
    if (::mkdirat(folder.get(), step.c_str(), 0755) != 0 && errno != EEXIST) {
      const int code = lastError();
      return refuse(code, "cannot make the folder " + quoted(walked), error);
    }
    int failure = 0;
    platform::Descriptor next(
        platform::ConfinedWalk::open(folder.get(), step, kFolderFlags, &failure));
    if (!next)
      return refuse(failure, "refusing " + quoted(walked) + ", a link or no folder", error);
    folder = std::move(next);
  }
  return folder;
}
