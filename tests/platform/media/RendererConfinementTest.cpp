// What a renderer taken over by its page can still do once it is confined as the real renderer
// is: nothing of the learner's changed, no one reached, no process signalled, its parent's death
// still its end and its memory still bounded; on a kernel with Landlock and on one without.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "WebViewTesting.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/RendererProcess.h"
#include "platform/media/WebView.h"
#include "platform/webpage/RendererSandbox.h"
#include "support/ChildTest.h"
#include "support/Files.h"
#include "support/Surfaces.h"
#include "support/TempHome.h"

extern char** environ;

namespace platform {
namespace {

using mediatest::Recorder;

// A sanitizer's runtime reserves terabytes of address space: such builds run the renderer
// without an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceLimited = false;
#else
constexpr bool kAddressSpaceLimited = true;
#endif
#else
constexpr bool kAddressSpaceLimited = true;
#endif

// A TCP listener on loopback that only counts who came.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Whether a connection waits to be accepted (a connect that went through is there at once).
  bool reached() const {
    int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class RendererConfinementTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The workers post nothing here when they end: the count is looked at again and again.
    EXPECT_TRUE(RunLoop::main()->runUntilWatching(
        [] { return dispatch::WorkerPool::shared().jobsInFlight() == 0; }, seconds(30)));
  }
  // A web view that loads a page of `orders` with the hostile renderer, started as the real one.
  std::shared_ptr<WebView> load(const std::string& orders, std::shared_ptr<Recorder> delegate) {
    auto web = WebView::create(Rect{0, 0, 320, 212});
    web->setDelegate(delegate);
    web->setRendererProgram(HOSTILE_RENDERER_PATH);
    testsupport::writeFile(path("orders.htm"), orders);
    web->loadRequest(URLRequest("file://" + path("orders.htm")));
    return web;
  }
  // The hostile renderer's title for a page of `orders`: "NAME=result" for each call it tried.
  std::map<std::string, std::string> tried(const std::string& orders) {
    auto delegate = std::make_shared<Recorder>();
    auto web = load(orders, delegate);
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
    EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
    std::map<std::string, std::string> outcomes;
    std::istringstream words(web->pageTitle());
    for (std::string word; words >> word;) {
      auto equals = word.find('=');
      if (equals != std::string::npos) outcomes[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return outcomes;
  }
  std::string path(const std::string& name) const { return home.path() + "/" + name; }

  testsupport::TempHome home;
};

// Each call a renderer taken over would make to reach beyond its page is refused, by the filter
// alone where the kernel has no Landlock: the learner's file keeps its mode, date, attributes
// and bytes, nothing is made, the listener sees no one, no limit is changed (not even lowered,
// which the kernel allows any process) and the memory limit holds.
TEST_F(RendererConfinementTest, ARefusedCallChangesNothingWithAndWithoutLandlock) {
  ASSERT_EQ(tried("lower\n")["lower"], "ok") << "unconfined, the kernel lets it lower a limit";
  const std::string learners = path("study.db");
  for (const char* confine : {"confine", "confine-filter-only"}) {
    SCOPED_TRACE(confine);
    testsupport::writeFile(learners, "the learner's");
    ASSERT_EQ(::chmod(learners.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::stat(learners.c_str(), &before), 0);
    Listener listener;
    ASSERT_GT(listener.port(), 0);
    std::string orders = "early-socket\n" + std::string(confine) + "\nio_uring\nconnect " +
                         std::to_string(listener.port()) + "\nchmod " + learners + "\nutimens " +
                         learners + "\nsetxattr " + learners + "\nwrite " + learners + "\ncreate " +
                         path("made") + "\nkill\ntgkill\nnodeath\nraise\nlower\n" +
                         "allocate 1024\nuname\n";
    auto outcomes = tried(orders);
    for (const char* call : {"io_uring", "connect", "chmod", "utimens", "setxattr", "write",
                             "create", "kill", "tgkill", "nodeath", "raise", "lower", "uname"}) {
      EXPECT_EQ(outcomes[call], "EPERM") << call;
    }
    if (kAddressSpaceLimited) {
      EXPECT_EQ(outcomes["allocate"], "ENOMEM") << "past its 512 MiB";
    }
    struct stat after {};
    ASSERT_EQ(::stat(learners.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    char value[8];
    EXPECT_LT(::getxattr(learners.c_str(), "user.page", value, sizeof value), 0);
    EXPECT_EQ(testsupport::readFile(learners), "the learner's");
    EXPECT_FALSE(testsupport::exists(path("made")));
    EXPECT_FALSE(listener.reached());
  }
}

// The filter lets through only what it names: a call the renderer never makes, and which no rule
// refuses by name, fails; before the filter the same call goes through.
TEST_F(RendererConfinementTest, TheFilterRefusesACallItDoesNotName) {
  // Of two outcomes of one name the last is kept: the one under the filter.
  EXPECT_EQ(tried("uname\nconfine-filter-only\nuname\n")["uname"], "EPERM");
  EXPECT_EQ(tried("uname\n")["uname"], "ok");
}

// What the filter leaves is reading: with Landlock only the fonts, without it what the user may
// read, as the renderer's contract says.
TEST_F(RendererConfinementTest, WithoutLandlockTheRendererMayStillReadButNotWrite) {
  const std::string learners = path("notes.txt");
  testsupport::writeFile(learners, "the learner's");
  auto filterOnly = tried("confine-filter-only\nread " + learners + "\nwrite " + learners + "\n");
  EXPECT_EQ(filterOnly["read"], "ok");
  EXPECT_EQ(filterOnly["write"], "EPERM");
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1) < 1) {
    GTEST_SKIP() << "this kernel has no Landlock";
  }
  EXPECT_EQ(tried("confine\nread " + learners + "\n")["read"], "EACCES");
}

// The road's notes page (its sheet, its pictures, its Chinese text) is drawn under the filter and
// Landlock exactly as without them, pixel for pixel.
TEST_F(RendererConfinementTest, TheNotesPageDrawsUnderTheFilterAsWithoutIt) {
  const std::string page =
      "file://" + testsupport::sourceDir() + "/tests/fixtures/lectures/lecture2/notes.html";
  ScopedSystemLogCapture log;
  auto draw = [&](const std::string& program) {
    auto web = WebView::create(Rect{0, 0, 320, 424});
    auto delegate = std::make_shared<Recorder>();
    web->setDelegate(delegate);
    web->setRendererProgram(program);
    web->loadRequest(URLRequest(page));
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
    EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
    return mediatest::drawn(*web);
  };
  cairo_surface_t* confined = draw("");
  cairo_surface_t* unconfined = draw(UNCONFINED_RENDERER_PATH);
  // Drawn under the filter (a kernel without Landlock is said in the log, and draws the same).
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("seccomp"), std::string::npos) << line;
  }
  EXPECT_GT(testsupport::pixelsNotOf(confined, 0, 0, 320, 424, 0xFFFFFF), 5000) << "a page";
  EXPECT_EQ(testsupport::differingPixels(confined, unconfined, 0, 0, 320, 424).count, 0);
  cairo_surface_destroy(confined);
  cairo_surface_destroy(unconfined);
}

// A process of the learner's beside the application: a `sleep`, ended by the test.
class Sibling {
 public:
  Sibling() {
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Sibling() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Whether it still runs (it is not reaped before the test's end).
  bool alive() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

 private:
  pid_t pid_ = 0;
};

constexpr const char* kModes[] = {"confine", "confine-filter-only"};

// A pipe whose owner is another process, with SIGKILL as its signal and signal-driven input,
// would kill that process with the byte written into it: the owner, the signal and the input
// mode are refused (a descriptor's flags without O_ASYNC are still set), and the process lives.
// Nor are its limits looked into.
TEST_F(RendererConfinementTest, NoOtherProcessIsSignalledNorLookedInto) {
  for (const char* confine : kModes) {
    SCOPED_TRACE(confine);
    Sibling sibling;
    ASSERT_GT(sibling.pid(), 0);
    std::string pid = std::to_string(sibling.pid());
    auto outcomes = tried(std::string(confine) + "\nsigio " + pid + "\npeek " + pid);
    for (const char* step :
         {"setown", "setown-ex", "setsig", "async", "ioasync", "prlimit-other"}) {
      EXPECT_EQ(outcomes[step], "EPERM") << step;
    }
    EXPECT_EQ(outcomes["setfl"], "ok");
    EXPECT_EQ(outcomes["pipewrite"], "ok");
    EXPECT_TRUE(sibling.alive());
  }
}

// No lock, lease, pipe size, shared futex or poisoned page: each would reach a file or a process
// beyond the renderer, and each is refused.
TEST_F(RendererConfinementTest, NoLockLeaseOrSharedStateIsTaken) {
  testsupport::writeFile(path("study.db"), "the learner's");
  for (const char* confine : kModes) {
    SCOPED_TRACE(confine);
    auto outcomes = tried(std::string(confine) + "\nlock " + path("study.db") + "\nlease " +
                          path("study.db") + "\npipesize\nfutex-shared\npoison\n");
    for (const char* call :
         {"lock", "ofdlock", "flock", "lease", "pipesize", "futex-shared", "poison"}) {
      EXPECT_EQ(outcomes[call], "EPERM") << call;
    }
  }
}

// The name of `pid`'s main thread, as the kernel shows it.
std::string threadName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return comm ? name + "\n" : "";
}

// Whether `path` holds a lock that a writer would wait on.
bool lockedAgainstWriting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  bool locked = ::fcntl(fd, F_GETLK, &range) != 0 || range.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// While the renderer that tried them still lives, the application writes the learner's files:
// no lock stands in its way and no lease holds its open back.
TEST_F(RendererConfinementTest, TheApplicationWritesWhileTheRendererLives) {
  const std::string database = path("study.db");
  const std::string notes = path("notes.txt");
  testsupport::writeFile(database, "the learner's");
  testsupport::writeFile(notes, "the learner's");
  for (const char* confine : kModes) {
    SCOPED_TRACE(confine);
    auto delegate = std::make_shared<Recorder>();
    auto web = load(
        std::string(confine) + "\nlock " + database + "\nlease " + notes + "\nmark tried\nhang\n",
        delegate);
    auto marked = [&] {
      pid_t renderer = web->rendererPid();
      return renderer > 0 && threadName(renderer) == "tried\n";
    };
    ASSERT_TRUE(RunLoop::main()->runUntilWatching(marked, seconds(30)));
    EXPECT_FALSE(lockedAgainstWriting(database));
    int writer = ::open(notes.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0) << "a lease holds the open back: " << std::strerror(errno);
    if (writer >= 0) ::close(writer);
    web->stopLoading();
  }
}

// Landlock binds only the thread that asks for it: a renderer with another thread alive at its
// confinement is refused and ends before it looks at the page.
TEST_F(RendererConfinementTest, AThreadAliveAtConfinementIsRefused) {
  for (const char* confine : kModes) {
    SCOPED_TRACE(confine);
    auto delegate = std::make_shared<Recorder>();
    auto web = load("thread\n" + std::string(confine) + "\nread /etc/passwd\n", delegate);
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
    EXPECT_EQ(delegate->events.back(), "fail");
    EXPECT_EQ(delegate->reason(), "the page renderer ended with status " +
                                      std::to_string(RendererSandbox::kRefusedStatus));
    EXPECT_EQ(web->pageTitle(), "");
  }
}

// Without Landlock no other process's files under /proc are read (the application's environment
// among them), though they are before the renderer confines itself.
TEST_F(RendererConfinementTest, NoOtherProcessesFilesAreReadInEitherMode) {
  std::string application = std::to_string(::getpid());
  EXPECT_EQ(tried("readproc " + application + "\n")["readproc"], "ok");
  for (const char* confine : kModes) {
    SCOPED_TRACE(confine);
    EXPECT_NE(tried(std::string(confine) + "\nreadproc " + application + "\n")["readproc"], "ok");
  }
}

constexpr const char* kTighterLimitVariable = "CHENGHENG_TEST_TIGHTER_LIMIT";

// Gives up the right to raise limits, as a learner's process has none.
void dropTheRightToRaiseLimits() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct capabilities[2] = {};
  ::syscall(SYS_capget, &header, capabilities);
  capabilities[CAP_SYS_RESOURCE / 32].effective &= ~(1u << (CAP_SYS_RESOURCE % 32));
  ::syscall(SYS_capset, &header, capabilities);
}

// The side of the test below run in a process of its own, as under `ulimit -t 3` and
// `ulimit -v 400000` (the address space only where the build does not run a sanitizer): a page
// of the hostile renderer says the limits it runs under, then the road's notes page is drawn.
// Writes both pages' ends, the limits and whether the notes page was drawn (on the black the
// view is drawn over) to `out`.
void drawUnderTighterLimits(int out) {
  dropTheRightToRaiseLimits();
  rlimit cpu{3, 3};
  ::setrlimit(RLIMIT_CPU, &cpu);
  rlim_t memory = RLIM_INFINITY;
  if (kAddressSpaceLimited) {
    memory = rlim_t{400000} * 1024;
    rlimit space{memory, memory};
    ::setrlimit(RLIMIT_AS, &space);
  }
  auto run = [](const std::string& page, const std::string& program, cairo_surface_t** drawn) {
    auto web = WebView::create(Rect{0, 0, 320, 424});
    auto delegate = std::make_shared<Recorder>();
    web->setDelegate(delegate);
    web->setRendererProgram(program);
    web->loadRequest(URLRequest(page));
    RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(30));
    if (drawn) *drawn = mediatest::drawn(*web);
    std::string ended = delegate->events.empty() ? "none" : delegate->events.back();
    return ended + " " + delegate->reason() + "|" + web->pageTitle();
  };
  testsupport::TempHome home;
  testsupport::writeFile(home.path() + "/limits.htm", "limits\n");
  std::string text = run("file://" + home.path() + "/limits.htm", HOSTILE_RENDERER_PATH, nullptr);
  cairo_surface_t* notes = nullptr;
  text += "|" +
          run("file://" + testsupport::sourceDir() + "/tests/fixtures/lectures/lecture2/notes.html",
              "", &notes);
  text += "|" + std::to_string(testsupport::pixelsNotOf(notes, 0, 0, 320, 424, 0x000000) > 5000);
  cairo_surface_destroy(notes);
  (void)!::write(out, text.data(), text.size());
}

// A tighter limit already set (by the learner's shell, a service manager) is kept: the renderer
// takes the lower of what it asks for and what it inherits, and still draws the notes page.
TEST_F(RendererConfinementTest, ATighterLimitAlreadySetIsKeptAndThePageDraws) {
  if (const char* out = std::getenv(kTighterLimitVariable)) {
    drawUnderTighterLimits(std::atoi(out));
    return;
  }
  testsupport::ChildSaid child = testsupport::runTestInChild(
      "RendererConfinementTest.ATighterLimitAlreadySetIsKeptAndThePageDraws",
      kTighterLimitVariable);
  std::string space = kAddressSpaceLimited ? "409600000/409600000" : "";
  if (!kAddressSpaceLimited) {
    space = std::to_string(RLIM_INFINITY) + "/" + std::to_string(RLIM_INFINITY);
  }
  EXPECT_EQ(child.text, "finish |cpu=3/3 as=" + space + " |finish |第2讲 讲义|1");
}

}  // namespace
}  // namespace platform
