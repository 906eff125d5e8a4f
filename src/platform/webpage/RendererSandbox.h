#pragma once
// RendererSandbox: the rights the page renderer gives up, so that a renderer taken over through
// a fault in the HTML, CSS or picture decoders holds as little of the learner's as can be.
//
// - `dropPrivileges`, first of all: no program it could start gains privileges (set-user-id
//   programs, file capabilities); the filter below needs it too.
// - `prepare`, once the request is read: every font face and picture decoder a page can use is
//   loaded (fontconfig's configuration, the system face and the monospace one, gdk-pixbuf's
//   PNG, JPEG and GIF loaders), since none of them can be opened afterwards.
// - `confine`, then, by two mechanisms (the filter holds every thread of the process; Landlock the
//   confining thread and every thread made after it: the threads the libraries start while
//   `prepare` loads them have ended by then):
//   - a seccomp filter that is an allow-list: only the calls the renderer's libraries make to
//     parse, lay out, draw and write the answer to its socket go through (memory, reading and
//     closing descriptors, looking at files, threads and their locks, the time, pipes and signals
//     to itself); every other call fails with EPERM, whatever a later kernel adds. So no socket is
//     made (nor through io_uring), no connection, no program or process started, no process traced
//     or signalled but itself, no namespace left, nothing mounted, no mode, owner, time or
//     attribute of a file changed, no limit changed and the parent's death signal not turned off.
//     Files are opened only without a flag that writes, creates, truncates or appends
//     (`openat2`, whose flags the filter cannot read, fails with ENOSYS so that the C library
//     falls back to `openat`): on any kernel, nothing is written or made on the file system.
//   - Landlock, where the kernel has it: of the file system only the font folders (fontconfig's
//     configuration, its caches and the fonts) can be read; from its fourth ABI no TCP port can
//     be bound or connected to, from its sixth no process outside the renderer signalled and no
//     abstract socket reached.
//   What remains: the descriptors it was handed (its socket, /dev/null), and reading. With
//   Landlock, reading the font folders only; without it (a kernel before 5.13, or Landlock not
//   enabled) every file its user may read: the learner's own files included, though none can be
//   changed and nothing read can leave but in the answer's title and pixels, which the
//   application reads as outside input.
//   Where the kernel refuses either mechanism, `confine` says why and the page is drawn all the
//   same.

#include <string>

namespace platform {

class RendererSandbox {
 public:
  // Whether `confine` uses Landlock. Tests leave it out to see the filter alone hold, as on a
  // kernel without it.
  enum class Files { Landlock, FilterOnly };

  static void dropPrivileges();
  static void prepare();
  // Empty once both mechanisms hold; otherwise why one does not.
  static std::string confine(Files files = Files::Landlock);

 private:
  static std::string filterCalls();
};

}  // namespace platform
