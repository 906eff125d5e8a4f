#pragma once
// ShareItem: an item a WebDAV request names, held as the folder it lies in, opened beneath the
// served root (see DocumentRoot: no link on the way there leads out of the root, whatever has
// been put at the root's name, above it or inside it), and its name in that folder. Every look
// at the item and every change to it is a call relative to that folder's descriptor (`fstatat`,
// `openat`, `mkdirat`, `unlinkat`, `renameat`) that never follows a link at the name itself, and
// the folders below it (a DELETE or a COPY of a folder) are walked from descriptor to
// descriptor the same way. So no request can write, remove or list anything outside the root
// through a name the kernel resolves on its own. A link inside the share is an item like any
// other: removed, moved or copied as the link it is, and what it names is left as it was.
//
// What a COPY reads is opened without waiting and then looked at: anything but a file, a folder
// or a link (a named pipe or a socket, even one swapped in at the last moment) is
// refused, never waited on. New content is made under a short hidden name (".share-" and 16 hex
// digits) at the top of the share and renamed into its place, so the name bears the old item or
// the whole new one, a failure leaves the old one, and a name as long as the file system takes
// has room beside it. Where the item's folder lies on another file system than the share's top,
// the hidden name is made in that folder instead. A hidden item is the share's work in
// progress: one left by a server that ended mid-way is removed when the server starts
// (`sweepHiddenItems`), and none is ever listed or served (`namesHiddenItem`).
//
// A folder is removed at any depth with bounded descriptors, memory and work (see
// platform::ConfinedRemoval), and what could not be removed is told member by member. A folder
// copied, and the share's top when it is swept, are read a buffer at a time while their members
// are copied or removed (platform::FolderReader): no list of names is kept, so what a COPY or a
// sweep holds grows with depth (a buffer and two descriptors a level), never with width.
//
// A failed change leaves errno set to the cause (`lacksStorage` tells a full disk or a file-size
// limit from the rest). Any thread; an item serves one request.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "httpserver/core/DocumentRoot.h"
#include "platform/foundation/ConfinedRemoval.h"
#include "platform/foundation/Descriptor.h"

class ShareItem {
 public:
  // The item at `relativePath` (standardised, below the root, without a separator at either
  // end; empty for the root itself). Absent, with the system's error number in `openError`, when
  // the folder it lies in cannot be opened beneath the root (ENOENT: missing, or reached only
  // through a link leading out; ENOTDIR: not a folder).
  static std::optional<ShareItem> open(const DocumentRoot& root, const std::string& relativePath,
                                       int* openError = nullptr);
  ShareItem(ShareItem&& other) noexcept;
  ShareItem& operator=(ShareItem&&) = delete;
  ShareItem(const ShareItem&) = delete;
  ~ShareItem();

  bool isRoot() const { return name_.empty(); }
  const std::string& relativePath() const { return relativePath_; }
  // The item's own attributes (a link's as a link's); absent when nothing bears its name.
  std::optional<struct stat> attributes() const;
  bool exists() const { return attributes().has_value(); }
  bool isFolder() const;

  // Writes what `fill` puts into a new file under a hidden name and renames it into place (see
  // above): false, the old file as it was, when `fill` fails. Mode 0644.
  bool store(const std::function<bool(int fd)>& fill) const;
  // Moves the collected upload `file` (a path of the server's own, outside the share) into
  // place; where no rename reaches (another file system) its bytes are stored as by `store`.
  bool moveInFrom(const std::string& file) const;
  // A new folder (mode 0755) or a new empty file (mode 0644) at the item's name; false with
  // errno set when something is there or it cannot be made.
  bool makeFolder() const;
  bool makeEmptyFile() const;
  // Removes the item, a folder with everything in it; what could not be removed, with paths
  // below the item (a missing item is its own failure, ENOENT).
  platform::ConfinedRemoval::Outcome remove() const;
  // Whether the two names lead to the same item, or one to a folder the other lies in (by the
  // device and inode of the items and of the folders above them, not by their names); true as
  // well when that cannot be settled.
  bool overlaps(const ShareItem& other) const;
  // Renames the item to `destination`, or copies it (a folder with everything in it, a link as
  // the link it is) to `destination`. What bears the destination's name is replaced only once
  // the item is whole: a copy is made under a hidden name first. A folder on either side trades
  // places with the other in one rename, and the old one is then removed. The caller checks first
  // that the two do not overlap.
  bool moveTo(const ShareItem& destination) const;
  bool copyTo(const ShareItem& destination) const;

  // Writes all `length` bytes to `fd`, through short writes and interruptions; false on an
  // error. What every writer of the share's files and request bodies uses.
  static bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length);
  // Whether a write failed for want of room: a full disk or quota, or the process's file-size
  // limit (answered 507, not 403).
  static bool lacksStorage(int error);

  // Whether `name` is one the share gives its work in progress.
  static bool isHiddenName(const std::string& name);
  // Whether a path below the root has such a name in it.
  static bool namesHiddenItem(const std::string& relativePath);
  // Removes every hidden item at the top of the share: the work of a server that ended before
  // finishing it. Only while no request of the share runs (the server's connection queue).
  static void sweepHiddenItems(const DocumentRoot& root);

 private:
  ShareItem(int folder, int top, std::string name, std::string relativePath);
  // Where this item's new content is made: the share's top, or the item's folder where that is
  // on another file system.
  int stagingFolder() const;
  // Puts the item `fromName` of `fromFolder` at this item's name, replacing what is there.
  bool takeFrom(int fromFolder, const std::string& fromName) const;

  // The folder the item lies in (the root's own folder for the root, whose name is empty).
  int folder_;
  // The share's top folder, where hidden items are made.
  platform::Descriptor top_;
  std::string name_;
  std::string relativePath_;
};
