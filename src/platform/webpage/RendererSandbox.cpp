#include "platform/webpage/RendererSandbox.h"

#include <cairo.h>
#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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
  return rights;
}

void allowReading(int ruleset, const std::string& folder) {
  int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  rule.parent_fd = fd;
  ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  ::close(fd);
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

// Empty once only the font folders can be read; otherwise why not.
std::string confineFiles() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return std::string("the kernel has no Landlock: ") + std::strerror(errno);
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = fileRights(static_cast<int>(abi));
  int ruleset =
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0) return std::string("Landlock refuses a ruleset: ") + std::strerror(errno);
  for (const auto& folder : fontFolders()) allowReading(ruleset, folder);
  long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
  int error = errno;
  ::close(ruleset);
  if (restricted != 0) return std::string("Landlock refuses to restrict: ") + std::strerror(error);
  return {};
}

// A comparison of a call's first argument (the library's macro leaves a field to the compiler).
scmp_arg_cmp firstArgument(scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{0, op, a, b};
}

int deny(scmp_filter_ctx filter, int syscall) {
  return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), syscall, 0);
}

}  // namespace

void RendererSandbox::dropPrivileges() { ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); }

void RendererSandbox::prepare() {
  loadFonts();
  loadPictureDecoders();
}

std::string RendererSandbox::confine() {
  std::string files = confineFiles();
  std::string calls = filterCalls();
  if (files.empty()) return calls;
  return calls.empty() ? files : files + "; " + calls;
}

std::string RendererSandbox::filterCalls() {
  std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_ALLOW),
                                                          seccomp_release);
  if (!filter) return "the seccomp filter cannot be made";
  scmp_filter_ctx ctx = filter.get();
  int failed = 0;
  for (int syscall :
       {// files (what Landlock leaves to a filter)
        SCMP_SYS(creat), SCMP_SYS(open_by_handle_at), SCMP_SYS(name_to_handle_at),
        SCMP_SYS(truncate), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename),
        SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(link), SCMP_SYS(linkat),
        SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir),
        SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(chmod), SCMP_SYS(fchmodat), SCMP_SYS(chown),
        SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(mount), SCMP_SYS(chroot),
        SCMP_SYS(pivot_root),
        // sockets
        SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
        // programs and processes
        SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
        SCMP_SYS(process_vm_writev), SCMP_SYS(process_vm_readv), SCMP_SYS(setpgid),
        SCMP_SYS(setsid), SCMP_SYS(tkill), SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal),
        SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)}) {
    failed |= deny(ctx, syscall);
  }
  // A new process is a clone without the thread flag; glibc falls back to clone where clone3 is
  // unknown, so clone3 (whose flags a filter cannot read) answers that.
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             firstArgument(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Signals only to itself.
  auto self = static_cast<scmp_datum_t>(::getpid());
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1,
                             firstArgument(SCMP_CMP_NE, self));
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1,
                             firstArgument(SCMP_CMP_NE, self));
  // The parent's death keeps ending it.
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1,
                             firstArgument(SCMP_CMP_EQ, PR_SET_PDEATHSIG));
  if (failed) return "the seccomp filter cannot be built";
  int loaded = seccomp_load(ctx);
  if (loaded != 0)
    return std::string("the kernel refuses the seccomp filter: ") + std::strerror(-loaded);
  return {};
}

}  // namespace platform
