#include "platform/webpage/RendererSandbox.h"

#include <cairo.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <linux/futex.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/foundation/Descriptor.h"
#include "platform/ui/Image.h"
#include "platform/webpage/WebPageLayout.h"

namespace platform {

namespace {

// A page's text in every face and style a page draws with, so that every font file is open
// before the filter.
constexpr const char* kFontSample =
    "<html><body><p>Aa 会计 <b>Aa 会计</b> <i>Aa 会计</i> <b><i>Aa 会计</i></b></p>"
    "<pre>Aa 会计 <b>Aa</b> <i>Aa</i></pre></body></html>";

// A GIF of one pixel: gdk-pixbuf cannot write one to load its loader with.
constexpr unsigned char kGIF[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01,
                                  0x00, 0x80, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00,
                                  0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                  0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

void loadPictureDecoders() {
  cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  Bytes png;
  cairo_surface_write_to_png_stream(pixel, appendTo, &png);
  cairo_surface_destroy(pixel);
  if (auto image = Image::imageWithData(png)) {
    if (auto jpeg = image->JPEGRepresentation(0.5)) Image::imageWithData(*jpeg);
  }
  Image::imageWithData(Bytes(std::begin(kGIF), std::end(kGIF)));
}

void loadFonts() {
  // Kept to the process's end: while a font is in use its file stays open, and pages use the
  // same files.
  static WebPageLayout* layout = WebPageLayout::layOut(kFontSample, "", {}, 200, 100).release();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
  cairo_t* cr = cairo_create(surface);
  layout->draw(cr, 200, 100);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Landlock's rights on files this kernel knows of: all of them are taken, and the font folders
// are given back to read.
std::uint64_t fileRights(int abi) {
  std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= std::uint64_t{1} << 14;  // truncating
  if (abi >= 5) rights |= std::uint64_t{1} << 15;  // device controls
  return rights;
}

// The ruleset as the kernel of each ABI reads it: the network rights came with the fourth, the
// scopes (abstract sockets, signals) with the sixth. The header this is built with may be older
// than the kernel it runs on, so the layout is our own.
struct Ruleset {
  std::uint64_t handledFiles = 0;
  std::uint64_t handledNetwork = 0;
  std::uint64_t scoped = 0;
};

std::size_t rulesetSize(int abi) {
  if (abi >= 6) return sizeof(Ruleset);
  if (abi >= 4) return offsetof(Ruleset, scoped);
  return offsetof(Ruleset, handledNetwork);
}

Ruleset rulesetFor(int abi) {
  Ruleset ruleset;
  ruleset.handledFiles = fileRights(abi);
  if (abi >= 4) ruleset.handledNetwork = 0x3;  // binding and connecting TCP ports
  if (abi >= 6) ruleset.scoped = 0x3;          // abstract sockets and signals of other domains
  return ruleset;
}

void allowReading(int ruleset, const std::string& folder) {
  Descriptor fd(::open(folder.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  rule.parent_fd = fd.get();
  ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
}

// fontconfig's folders: its configuration, its caches and the fonts (FreeType opens a font's
// file again whenever cairo brings a face back).
std::vector<std::string> fontFolders() {
  std::vector<std::string> folders{"/etc/fonts"};
  for (FcStrList* list : {FcConfigGetFontDirs(nullptr), FcConfigGetCacheDirs(nullptr)}) {
    if (!list) continue;
    while (FcChar8* folder = FcStrListNext(list)) {
      folders.emplace_back(reinterpret_cast<const char*>(folder));
    }
    FcStrListDone(list);
  }
  return folders;
}

// Empty once only the font folders can be read and, where the kernel knows them, no TCP port
// can be reached and no other process signalled; otherwise why not.
std::string confineFiles() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return std::string("the kernel has no Landlock: ") + std::strerror(errno);
  Ruleset attributes = rulesetFor(static_cast<int>(abi));
  Descriptor ruleset(static_cast<int>(
      ::syscall(SYS_landlock_create_ruleset, &attributes, rulesetSize(static_cast<int>(abi)), 0)));
  if (!ruleset) return std::string("Landlock refuses a ruleset: ") + std::strerror(errno);
  for (const auto& folder : fontFolders()) allowReading(ruleset.get(), folder);
  long restricted = ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0);
  int error = errno;
  ruleset.reset();
  if (restricted != 0) return std::string("Landlock refuses to restrict: ") + std::strerror(error);
  return {};
}

scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{index, op, a, b};
}

// The calls the renderer's libraries make once the page is in hand: reading and mapping memory,
// threads and their locks, the time, reading fonts, and writing the answer to its socket. Each
// leaves nothing of the learner's changed, and none reaches outside the process.
constexpr int kPlainCalls[] = {
    // memory
    SCMP_SYS(brk),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    // descriptors it holds: its socket, its fonts, /dev/null
    SCMP_SYS(read),
    SCMP_SYS(readv),
    SCMP_SYS(pread64),
    SCMP_SYS(write),
    SCMP_SYS(writev),
    SCMP_SYS(lseek),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(fstatfs),
    SCMP_SYS(fadvise64),
    SCMP_SYS(getdents64),
    // looking at files by name (fontconfig)
    SCMP_SYS(stat),
    SCMP_SYS(lstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(statx),
    SCMP_SYS(statfs),
    SCMP_SYS(access),
    SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),
    SCMP_SYS(readlink),
    SCMP_SYS(readlinkat),
    // threads, their locks and signals within the process
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_yield),
    // a thread's processors (by its own id, which the filter cannot know)
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(getuid),
    SCMP_SYS(geteuid),
    SCMP_SYS(getgid),
    SCMP_SYS(getegid),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    // time and chance
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(time),
    SCMP_SYS(nanosleep),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(getrandom),
    SCMP_SYS(getrusage),
    // a pipe within itself: the sanitizer runtimes probe memory through one
    SCMP_SYS(pipe),
    SCMP_SYS(pipe2),
};

// Opening a file only to read it: any flag that writes, creates or truncates makes the call fail.
constexpr scmp_datum_t kWritingFlags = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | __O_TMPFILE;

// The descriptor commands the libraries use: its flags read and set, and copies made. No lock,
// lease, owner, signal, notice or pipe size: each of those reaches another process.
constexpr int kDescriptorCommands[] = {F_GETFD, F_SETFD, F_GETFL, F_DUPFD, F_DUPFD_CLOEXEC};

// Advice on its own memory only: none that poisons, offlines or punches a page that another
// process may share.
constexpr int kMemoryAdvice[] = {MADV_NORMAL,   MADV_RANDOM,     MADV_SEQUENTIAL, MADV_WILLNEED,
                                 MADV_DONTNEED, MADV_FREE,       MADV_DONTFORK,   MADV_DOFORK,
                                 MADV_HUGEPAGE, MADV_NOHUGEPAGE, MADV_DONTDUMP,   MADV_DODUMP};

// Threads a sanitizer's runtime keeps for itself (ThreadSanitizer's, once the process has made
// one): they run none of the page's code.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif
#else
constexpr int kRuntimeThreads = 0;
#endif

// How long `confine` waits for the threads the libraries started to end.
constexpr long kThreadsEndMilliseconds = 2000;

// The threads of this process, as the kernel lists them; 0 when it cannot be read.
int threadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  int count = 0;
  while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
  ::closedir(tasks);
  return count;
}

// Whether this thread is the process's only one, once the libraries' threads have ended:
// Landlock binds only the thread that asks for it and those it makes afterwards.
bool aloneInProcess() {
  for (long waited = 0; waited <= kThreadsEndMilliseconds; ++waited) {
    int threads = threadCount();
    if (threads >= 1 && threads <= 1 + kRuntimeThreads) return true;
    timespec millisecond{0, 1000 * 1000};
    ::nanosleep(&millisecond, nullptr);
  }
  return false;
}

// Without Landlock, no other process's files under /proc can be read: in a mount namespace of
// its own (with a user namespace of its own, which any process may make while it has one thread;
// else alone, which a privileged one may make with more), an empty, read-only folder stands over
// /proc. Empty once it does; otherwise why not.
std::string hideOtherProcesses() {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWNS) != 0)
    return std::string("no namespace of its own to hide /proc: ") + std::strerror(errno);
  // Nothing mounted here reaches the namespace it came from: only then is /proc covered.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("its mounts cannot be made its own: ") + std::strerror(errno);
  if (::mount("none", "/proc", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=0") !=
      0) {
    return std::string("/proc cannot be hidden: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace

void RendererSandbox::dropPrivileges() { ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); }

void RendererSandbox::prepare() {
  loadFonts();
  loadPictureDecoders();
}

RendererSandbox::Confinement RendererSandbox::confine(Files files) {
  if (!aloneInProcess()) return {true, "another thread is alive"};
  std::string confined =
      files == Files::Landlock ? confineFiles() : "Landlock is left out for this process";
  if (!confined.empty()) {
    std::string hidden = hideOtherProcesses();
    if (!hidden.empty()) confined += "; " + hidden;
  }
  std::string calls = filterCalls();
  if (confined.empty()) return {false, calls};
  return {false, calls.empty() ? confined : confined + "; " + calls};
}

std::string RendererSandbox::enter(Files files) {
  prepare();
  Confinement confinement = confine(files);
  if (confinement.refused) ::_exit(kRefusedStatus);
  return confinement.unconfined;
}

int RendererSandbox::allowDescriptorCommands(void* filter) {
  auto ctx = static_cast<scmp_filter_ctx>(filter);
  int failed = 0;
  for (int command : kDescriptorCommands) {
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                               argument(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)));
  }
  // Its flags set without asking for signals (O_ASYNC sends them to the descriptor's owner).
  failed |=
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2, argument(1, SCMP_CMP_EQ, F_SETFL),
                       argument(2, SCMP_CMP_MASKED_EQ, O_ASYNC, 0));
  return failed;
}

std::string RendererSandbox::filterCalls() {
  // Any call not allowed below fails with EPERM: one the libraries try in an odd case fails as
  // a refused call does, and the page is drawn without it.
  std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)),
                                                          seccomp_release);
  if (!filter) return "the seccomp filter cannot be made";
  scmp_filter_ctx ctx = filter.get();
  int failed = 0;
  // Every thread of the process, those made before included.
  failed |= seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
  for (int call : kPlainCalls) failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                             argument(1, SCMP_CMP_MASKED_EQ, kWritingFlags, 0));
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                             argument(2, SCMP_CMP_MASKED_EQ, kWritingFlags, 0));
  failed |= allowDescriptorCommands(ctx);
  // Its own threads' locks: a futex shared with another process (through a file both map)
  // would wake or wait on it.
  failed |=
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(futex), 1,
                       argument(1, SCMP_CMP_MASKED_EQ, FUTEX_PRIVATE_FLAG, FUTEX_PRIVATE_FLAG));
  for (int advice : kMemoryAdvice) {
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(madvise), 1,
                               argument(2, SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice)));
  }
  // Its flags are behind a pointer the filter cannot read: glibc falls back to openat.
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0);
  // Threads, never processes; clone3's flags are behind a pointer too, and glibc falls back.
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                             argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Signals to itself only (abort, a thread's own signals).
  auto self = static_cast<scmp_datum_t>(::getpid());
  failed |=
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, argument(0, SCMP_CMP_EQ, self));
  failed |=
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, argument(0, SCMP_CMP_EQ, self));
  // Its own limits read, never changed (as root it could raise them), nor another process's
  // read.
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                             argument(0, SCMP_CMP_EQ, 0), argument(2, SCMP_CMP_EQ, 0));
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(getrlimit), 0);
  // Threads name themselves; nothing else of prctl (its parent's death keeps ending it).
  for (int option : {PR_SET_NAME, PR_GET_NAME}) {
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                               argument(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(option)));
  }
  if (failed) return "the seccomp filter cannot be built";
  int loaded = seccomp_load(ctx);
  if (loaded != 0)
    return std::string("the kernel refuses the seccomp filter: ") + std::strerror(-loaded);
  return {};
}

}  // namespace platform
