#pragma once
// RendererSandbox: the rights the page renderer gives up, so that a renderer taken over through
// a fault in the HTML, CSS or picture decoders holds as little of the learner's as can be.
//
// - `dropPrivileges`, first of all: no program it could start gains privileges (set-user-id
//   programs, file capabilities); the filter below needs it too.
// - `prepare`, once the request is read: every font face and picture decoder a page can use is
//   loaded (fontconfig's configuration, the system face and the monospace one, gdk-pixbuf's
//   PNG, JPEG and GIF loaders), since none of them can be opened afterwards.
// - `confine`, then, only while the renderer is the process's only thread (it waits a moment for
//   the threads the libraries started while `prepare` loaded them to end, and refuses when one
//   is still alive: Landlock binds only the confining thread and those made after it), by two
//   mechanisms:
//   - a seccomp filter that is an allow-list, holding every thread: only the calls the
//     renderer's libraries make to parse, lay out, draw and write the answer to its socket go
//     through, and each only in the modes they use, judged by the arguments the kernel acts on
//     (memory and its advice, reading and closing descriptors, a descriptor's flags and copies,
//     looking at files, its own threads' locks, the time, pipes and signals to itself); every
//     other call or mode fails with EPERM, whatever a later kernel adds. So no socket is made
//     (nor through io_uring), no connection, no program or process started, no process traced
//     or signalled but itself (no descriptor owner set nor signal-driven input asked for), no
//     lock or lease taken on a file, no futex shared with another process, no page another
//     process maps poisoned, no namespace left, nothing mounted, no mode, owner, time or
//     attribute of a file changed, no limit changed and the parent's death signal not turned
//     off. Files are opened only without a flag that writes, creates, truncates or appends
//     (`openat2`, whose flags the filter cannot read, fails with ENOSYS so that the C library
//     falls back to `openat`): on any kernel, nothing is written or made on the file system.
//   - Landlock, where the kernel has it: of the file system only the font folders (fontconfig's
//     configuration, its caches and the fonts) can be read; from its fourth ABI no TCP port can
//     be bound or connected to, from its sixth no process outside the renderer signalled and no
//     abstract socket reached. Where Landlock does not hold, the renderer enters a user and
//     mount namespace of its own and hides /proc under an empty folder: no other process's
//     memory, environment or descriptors can be read.
//   What remains: the descriptors it was handed (its socket, /dev/null), and reading. With
//   Landlock, reading the font folders only; without it (a kernel before 5.13, or Landlock not
//   enabled) every file its user may read but those of /proc: the learner's own files included,
//   though none can be changed.
// What can leave the renderer: only its answer on its socket, to the application, which takes
// from it the page's title (text it shows) and pixels (which it draws) and the reason a mechanism
// does not hold (written once to the application's own log, as its own text: escaped, and cut
// at a couple of hundred bytes). The stylesheets and pictures the answer asks for are not looked
// at: the application fetches what its own reading of the page's documents names, in their
// order and within that reading's bounds (`NamedResources`), whatever the renderer asks, so the
// asking carries nothing to the page's servers. A renderer that fails (crashes, passes a limit)
// fails its load, and the fetches of that load still out end with it. No socket, file, signal,
// lock or other process carries anything.
// Where the kernel refuses a mechanism, `confine` says why and the page is drawn all the same;
// where another thread is alive, `confine` refuses and `enter` ends the process before the page
// is looked at.

#include <string>

namespace platform {

class RendererSandbox {
 public:
  // Whether `confine` uses Landlock. Tests leave it out to see the filter alone hold, as on a
  // kernel without it.
  enum class Files { Landlock, FilterOnly };

  // How the process ends when `enter` finds it cannot confine itself.
  static constexpr int kRefusedStatus = 6;

  struct Confinement {
    // Another thread is alive: nothing is confined and the page must not be looked at.
    bool refused = false;
    // Empty once both mechanisms hold; otherwise why one does not.
    std::string unconfined;
  };

  static void dropPrivileges();
  static void prepare();
  static Confinement confine(Files files = Files::Landlock);
  // `prepare`, then `confine`; ends the process with `kRefusedStatus` when it is refused.
  // Returns why a mechanism does not hold (empty once both do).
  static std::string enter(Files files = Files::Landlock);

 private:
  static int allowDescriptorCommands(void* filter);
  static std::string filterCalls();
};

}  // namespace platform
