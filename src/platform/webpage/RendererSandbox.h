#pragma once
// RendererSandbox: the rights the page renderer gives up, so that a renderer taken over through
// a fault in the HTML, CSS or picture decoders holds as little of the learner's as can be.
//
// - `dropPrivileges`, first of all: no program it could start gains privileges (set-user-id
//   programs, file capabilities); the filter below needs it too.
// - `prepare`, once the request is read: every font face and picture decoder a page can use is
//   loaded (fontconfig's configuration, the system face and the monospace one, gdk-pixbuf's
//   PNG, JPEG and GIF loaders), since none of them can be opened afterwards.
// - `confine`, then: Landlock takes every right on files but reading the font folders (FreeType
//   opens a font's file again whenever cairo brings its face back), and a seccomp filter makes
//   making a socket, starting a program or another process, changing the file system, leaving the
//   process group, turning the parent's death signal off and signalling any other process fail
//   with EPERM. Threads may still be made. Where the kernel refuses either, `confine` says why
//   and the page is drawn all the same.

#include <string>

namespace platform {

class RendererSandbox {
 public:
  static void dropPrivileges();
  static void prepare();
  // Empty once the filter holds; otherwise why it does not.
  static std::string confine();

 private:
  static std::string filterCalls();
};

}  // namespace platform
