#pragma once
// LectureFolder: the folder of one lecture's offline copy, held by the descriptor its check
// opened (LearnerFolder: no link on the way from the home folder, the learner's own folders).
// Every file of the lecture is looked at, read, written, renamed into place and removed
// relative to that descriptor, by a name that is one path component, never by a path walked
// again: the folder renamed away and a link put in its place meanwhile leads nothing
// elsewhere, the files go on to the folder checked. A link at a file's name is never followed:
// it is no file, it is replaced by a rename as a link and removed as a link.
//
// A file is written whole before it takes its name: its bytes go to a partial file in the
// application's temporary folder (`partialPathFor`), which is then renamed into the folder
// (both lie below the home folder, on one file system).
//
// Any thread: the descriptor is only read, and every call acts on its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/LearnerFolder.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Error.h"

class LectureFolder {
 public:
  // The folder at `path`, below the home folder, made and checked as LearnerFolder does; null
  // with `*error` (when given) when refused.
  static std::shared_ptr<const LectureFolder> open(
      const std::string& path, platform::Error* error = nullptr,
      LearnerFolder::Missing missing = LearnerFolder::Missing::Made);
  // The folder at `path` as any open finds it, for a caller that names a folder of its own
  // (the file downloader given a target path); null with the system's error in `*error`.
  static std::shared_ptr<const LectureFolder> openPath(const std::string& path, int* error);
  // The partial file a file of `targetPath` is written to before it is renamed into place:
  // "<temporary folder>/<first 16 hex digits of MD5(targetPath)>_<file name>.temp", the name
  // shortened where it would not fit (the digest still tells targets apart).
  static std::string partialPathFor(const std::string& targetPath);

  LectureFolder(std::string path, platform::Descriptor fd);
  LectureFolder(const LectureFolder&) = delete;
  LectureFolder& operator=(const LectureFolder&) = delete;

  // The path the folder was opened by, as given: for names in messages and partial files only.
  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& name) const { return path_ + "/" + name; }
  std::string partialPathOf(const std::string& name) const { return partialPathFor(pathOf(name)); }
  int descriptor() const { return fd_.get(); }

  // Whether a regular file stands at `name` (a link is none); its size in `*size` when given.
  bool isFile(const std::string& name, std::uint64_t* size = nullptr) const;
  // The first `limit` bytes of the regular file at `name`, `*whole` (when given) telling
  // whether the file ends within them; none when no regular file stands there.
  std::optional<std::string> read(const std::string& name, std::size_t limit,
                                  bool* whole = nullptr) const;
  // The last `limit` bytes of the regular file at `name` (all of a shorter one), with where they
  // begin in `*offset` (when given); none when no regular file stands there.
  std::optional<std::string> readEnd(const std::string& name, std::size_t limit,
                                     std::uint64_t* offset = nullptr) const;
  // Removes what stands at `name`: a file, a link (itself) or an empty folder. 0 when nothing
  // stands there now, else the system's error.
  int remove(const std::string& name) const;
  // Renames the file at `from` (a path of the temporary folder) to `name`, replacing a file or
  // a link there; a folder there gives way only when empty. 0, else the system's error; what
  // stood at `name` stays when the rename failed for another reason.
  int moveInto(const std::string& from, const std::string& name) const;
  // Writes `text` as `name`, whole or not at all: to its partial file, then renamed into place.
  // 0, else the system's error (ENOSPC on a full disk); what could not be written is removed.
  int write(const std::string& name, std::string_view text) const;

 private:
  // The regular file at `name` opened for reading, its size in `*size`; none (errno set) for
  // anything else.
  platform::Descriptor openRegular(const std::string& name, std::uint64_t* size) const;

  const std::string path_;
  const platform::Descriptor fd_;
};
