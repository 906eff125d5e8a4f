// The confined walk below a folder: links refused or followed while they stay inside, the same
// answers by the kernel's walk and by ours, ours holding two descriptors at any depth, and ours
// taking ".." only back to the folder it came from when a folder is swapped while it stands in
// it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/foundation/ConfinedWalk.h"
#include "platform/foundation/Descriptor.h"
#include "support/DescriptorLimit.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace platform {
namespace {

using Links = ConfinedWalk::Links;
using Walker = ConfinedWalk::Walker;

std::string errorText(int error) { return "error " + std::to_string(error); }

// What opening `relative` below `folder` gives: the file's text, or the error's number.
std::string opened(int folder, const std::string& relative, Links links, Walker walker) {
  int error = 0;
  Descriptor fd(ConfinedWalk::open(folder, relative, O_RDONLY, &error, links, walker));
  if (!fd) return errorText(error);
  char buffer[64];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

class ConfinedWalkTest : public ::testing::TestWithParam<Walker> {
 protected:
  void SetUp() override {
    // home/L is the folder, with a file, a folder and links of every kind; home/outside lies
    // beside it.
    for (const char* made : {"L/sub", "outside"}) std::filesystem::create_directories(path(made));
    for (auto [name, text] :
         {std::pair{"L/x", "inside"}, {"L/sub/y", "below"}, {"outside/red.png", "outside"}})
      testsupport::writeFile(path(name), text);
    const std::pair<std::string, std::string> links[] = {
        {"L/within", "sub"},
        {"L/last", "x"},
        {"L/sub/back", "../x"},
        {"L/sub/out", "../../outside/red.png"},
        {"L/red.png", "../outside/red.png"},
        {"L/away", path("outside")},
        {"L/absolute", path("L/x")},
        {"L/loop", "loop"},
    };
    for (const auto& [name, target] : links) std::filesystem::create_symlink(target, path(name));
    folder.reset(::open(path("L").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
  }
  std::string path(const std::string& name) const { return home.path() + "/" + name; }

  testsupport::TempHome home;
  Descriptor folder;
};

TEST_P(ConfinedWalkTest, LinksAreRefusedOrFollowedWhileTheyStayInside) {
  const std::string exdev = errorText(EXDEV);
  const std::string eloop = errorText(ELOOP);
  struct Case {
    std::string relative;
    std::string refused;  // what it gives with links refused
    std::string inside;   // with links that stay inside followed
  } cases[] = {
      {"x", "inside", "inside"},
      {"sub/../x", "inside", "inside"},
      {"./sub//y", "below", "below"},
      {"last", eloop, "inside"},
      {"within/y", eloop, "below"},
      {"within/../x", eloop, "inside"},
      {"sub/back", eloop, "inside"},
      {"sub/out", eloop, exdev},
      {"red.png", eloop, exdev},
      {"away/red.png", eloop, exdev},
      {"absolute", eloop, exdev},  // absolute, even back inside
      {"loop", eloop, eloop},
      {"..", exdev, exdev},
      {"sub/../../outside/red.png", exdev, exdev},
      {path("L/x"), exdev, exdev},
      {std::string("x\0/../../outside/red.png", 24), errorText(EINVAL), errorText(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(opened(folder.get(), c.relative, Links::Refused, GetParam()), c.refused);
    EXPECT_EQ(opened(folder.get(), c.relative, Links::Inside, GetParam()), c.inside);
  }
}

// A chain of 40 links that stay inside is followed; one of 41 is refused, as the kernel's own.
TEST_P(ConfinedWalkTest, FortyLinksInOnePathAreFollowedAndNoMore) {
  std::filesystem::create_symlink("x", path("L/l1"));
  for (int i = 2; i <= 41; ++i)
    std::filesystem::create_symlink("l" + std::to_string(i - 1), path("L/l" + std::to_string(i)));
  EXPECT_EQ(opened(folder.get(), "l40", Links::Inside, GetParam()), "inside");
  EXPECT_EQ(opened(folder.get(), "l41", Links::Inside, GetParam()), errorText(ELOOP));
}

// An O_PATH open of a link refused finds the link refused, not the link itself opened.
TEST_P(ConfinedWalkTest, APathDescriptorOfARefusedLinkIsNotOpened) {
  int error = 0;
  Descriptor fd(
      ConfinedWalk::open(folder.get(), "last", O_PATH, &error, Links::Refused, GetParam()));
  EXPECT_FALSE(fd);
  EXPECT_EQ(error, ELOOP);
}

INSTANTIATE_TEST_SUITE_P(Walkers, ConfinedWalkTest,
                         ::testing::Values(Walker::Kernel, Walker::Stepwise), [](const auto& info) {
                           return info.param == Walker::Kernel ? "Kernel" : "Stepwise";
                         });

// Holds each ".." step of our walk, on the thread that installs it, until the test has acted:
// the kernel stops the thread at the step's `openat` (told by its flags: a folder's parent, by
// path, links not followed) and hands it to the test through a seccomp listener, so a folder
// can be swapped between the step down into it and the step up out of it, every time. Only
// that thread is filtered, and the filter goes with it.
class StepUpHold {
 public:
  // Installs the filter on the calling thread; -1 (with the reason in `why`) where the kernel or
  // a sandbox refuses it.
  static int install(std::string* why) {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    *why = "no filter written for this architecture";
    return -1;
#endif
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the flags' low half comes first");
    constexpr std::uint32_t kStepUpFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kStepUpFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
      *why = "no_new_privs refused";
      return -1;
    }
    const int listener = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                    SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0) *why = "seccomp listener refused: " + errorText(errno);
    return listener;
  }

  // Answers the held steps of the filtered thread, calling `act` with each step's number (from
  // 1) before letting it go on, until the thread is gone; how many were held, or -1 when the
  // listener failed or nothing came for ten seconds.
  static int serve(int listener, const std::function<void(int)>& act) {
    int held = 0;
    while (true) {
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) return -1;
      if (!(ready.revents & POLLIN)) return held;  // the thread and its filter are gone
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return -1;
      act(++held);
      seccomp_notif_resp response{};
      response.id = request.id;
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0) return -1;
    }
  }
};

// Our walk stands in a folder, and before its ".." the folder is swapped with one outside: the
// parent found is no longer the folder walked before, so the walk is tried again and opens the
// file inside, never the one beside the folder it was moved to.
TEST(ConfinedWalkSwapTest, OurWalkTakesNoParentBesideAFolderSwappedOutWhileItStoodThere) {
  testsupport::TempHome home;
  const std::string inside = home.path() + "/L";
  const std::string outside = home.path() + "/out";
  std::filesystem::create_directories(inside + "/a/b");
  std::filesystem::create_directories(outside + "/b");
  testsupport::writeFile(inside + "/a/secret", "inside");
  testsupport::writeFile(outside + "/secret", "outside");
  Descriptor folder(::open(inside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);

  std::promise<int> listenerMade;
  std::string refused;
  std::string walked;
  std::thread walker([&] {
    const int listener = StepUpHold::install(&refused);
    listenerMade.set_value(listener);
    if (listener >= 0)
      walked = opened(folder.get(), "a/b/../secret", Links::Refused, Walker::Stepwise);
  });
  Descriptor listener(listenerMade.get_future().get());
  if (!listener) {
    walker.join();
    GTEST_SKIP() << refused;
  }
  bool swapped = false;
  // The first step up finds the folder it stands in moved outside; the walk's next try finds
  // the other folder in its place, and is let go as it is.
  const int held = StepUpHold::serve(listener.get(), [&](int step) {
    if (step == 1)
      swapped = ::renameat2(AT_FDCWD, (inside + "/a/b").c_str(), AT_FDCWD, (outside + "/b").c_str(),
                            RENAME_EXCHANGE) == 0;
  });
  listener.reset();  // a step still held (a failed serve) fails rather than waits
  walker.join();
  ASSERT_TRUE(swapped) << "the folders could not be swapped";
  EXPECT_EQ(held, 2) << "the walk should have stepped up twice: once after the swap, once again";
  EXPECT_EQ(walked, "inside") << "the walk took the parent of a folder moved outside";
}

// How many descriptors numbered below `limit` this process holds now.
int descriptorsBelow(int limit) {
  int held = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    held += std::stoi(entry.path().filename().string()) < limit ? 1 : 0;
  return held;
}

// Our walk, 300 folders deep and by a link climbing 300 back up, under a limit of 64
// descriptors: two at any depth, whether links are refused or followed.
TEST(ConfinedWalkDepthTest, OurWalkHoldsTwoDescriptorsAtAnyDepth) {
  constexpr int kDepth = 300;
  testsupport::TempHome home;
  const std::string top = home.path() + "/L";
  std::filesystem::create_directories(top);
  testsupport::writeFile(top + "/x", "top");
  std::string deep;
  std::string climb;
  Descriptor here(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < kDepth && here; ++level) {
    ::mkdirat(here.get(), "d", 0700);
    here.reset(::openat(here.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    deep += "d/";
    climb += "../";
  }
  ASSERT_TRUE(here);
  ASSERT_EQ(::symlinkat((climb + "x").c_str(), here.get(), "up"), 0);
  Descriptor file(::openat(here.get(), "y", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::write(file.get(), "deep", 4), 4);
  file.reset();
  here.reset();
  Descriptor folder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_LT(descriptorsBelow(64), 56) << "too many descriptors held to lower the limit to 64";
  testsupport::DescriptorLimit limit(64);
  ASSERT_TRUE(limit.lowered());
  EXPECT_EQ(opened(folder.get(), deep + "y", Links::Refused, Walker::Stepwise), "deep");
  EXPECT_EQ(opened(folder.get(), deep + "y", Links::Inside, Walker::Stepwise), "deep");
  EXPECT_EQ(opened(folder.get(), deep + "up", Links::Inside, Walker::Stepwise), "top");
}

}  // namespace
}  // namespace platform
