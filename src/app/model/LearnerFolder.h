#pragma once
// LearnerFolder: makes and opens the learner's folder (<home>/Documents/<user id>) and the
// folders below it (a lecture's download folder) without following a link at any step. The
// media server serves what is in the learner's folder and the downloader writes there, so a
// link planted at `Documents`, at the learner's folder or at a lecture's folder would send the
// one to serve, and the other to write, anywhere the link leads.
//
// The home folder itself is the application's own (set by its configuration) and is taken as it
// is; from it down, each folder of the path is made where missing and opened from the
// descriptor of the one before, links refused (see platform::ConfinedWalk). A link, or anything
// but a folder, at any step is refused, left as it is and written to the system log, naming the
// folder refused. So is a path that does not lie below the home folder, or that climbs out of
// it by "..".
//
// Any thread.

#include <string>

#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Error.h"

class LearnerFolder {
 public:
  // The learner's folder of `userId`: <home>/Documents/<user id>.
  static std::string pathFor(long long userId);

  // Makes the folders of `path` below the home folder where missing and opens the last; its
  // descriptor. Refused: no descriptor, and `*error` (when given) a POSIX error whose code is
  // the system's (ELOOP or ENOTDIR for a link or a file in place of a folder, EXDEV for a path
  // that is not below the home folder, or what making the folder answered) and whose failure
  // reason names the folder refused.
  static platform::Descriptor open(const std::string& path, platform::Error* error = nullptr);
};
