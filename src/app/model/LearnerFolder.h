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
// The learner's folder and every folder below it must be the learner's: owned by the process's
// user and writable by nobody else. One made beforehand by another user, or writable by group
// or others (mode 0777, 0775), is refused and logged as a link is: its owner, or anyone it lets
// write, could swap a lecture folder in it for a link at will. `Documents`, which other parts
// of the application make too, is only walked through: what lies in it is judged by this rule.
// Folders made here are made 0755, never writable by others whatever the process's umask.
//
// Any thread.

#include <string>

#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Error.h"

class LearnerFolder {
 public:
  // What becomes of a folder of the path that is not there.
  enum class Missing {
    Made,     // made, as the downloader and the media server need it
    Refused,  // not made: ENOENT, and nothing logged, since nothing stood in the way
  };

  // The learner's folder of `userId`: <home>/Documents/<user id>.
  static std::string pathFor(long long userId);

  // Makes the folders of `path` below the home folder where missing (unless `missing` says
  // otherwise) and opens the last; its descriptor. Refused: no descriptor, and `*error` (when
  // given) a POSIX error whose code is the system's (ELOOP or ENOTDIR for a link or a file in
  // place of a folder, EXDEV for a path that is not below the home folder, EPERM for a folder
  // of another user or writable by others, ENOENT for one missing and not made, or what making
  // the folder answered) and whose failure reason names the folder refused.
  static platform::Descriptor open(const std::string& path, platform::Error* error = nullptr,
                                   Missing missing = Missing::Made);
};
