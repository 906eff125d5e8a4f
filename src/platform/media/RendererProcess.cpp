#include "platform/media/RendererProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"

extern char** environ;

namespace platform {

namespace {

// The descriptor the renderer reads its request from and writes its answer to.
constexpr int kChildFd = 3;
constexpr const char* kRendererName = "chengheng-renderer";

// A sanitizer reserves terabytes of address space for its shadow before the program starts, so
// sanitized builds leave the address space unlimited (their children are still bounded in time).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

// The children running now. Never destroyed: the exit handler reads it while the process ends.
struct LiveChildren {
  Mutex mutex;
  std::set<pid_t> pids GUARDED_BY(mutex);
};

LiveChildren& liveChildren() {
  static auto* children = new LiveChildren;
  return *children;
}

// The process's exit ends every child at once rather than waiting for one. A child is taken off
// the list before it is reaped, so a process id killed here is always still ours.
void killLiveChildren() {
  LiveChildren& children = liveChildren();
  MutexLock lock(children.mutex);
  for (pid_t pid : children.pids) ::kill(-pid, SIGKILL);
}

void addLiveChild(pid_t pid) {
  static const bool registered = std::atexit(killLiveChildren) == 0;
  (void)registered;
  LiveChildren& children = liveChildren();
  MutexLock lock(children.mutex);
  children.pids.insert(pid);
}

void removeLiveChild(pid_t pid) {
  LiveChildren& children = liveChildren();
  MutexLock lock(children.mutex);
  children.pids.erase(pid);
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool isExecutable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// Whether the renderer is handed the variable of `entry` ("NAME=value"): only what the libraries
// it runs read (the locale, fontconfig and its caches, gdk-pixbuf's loaders, the dynamic loader's
// path) and the sanitizer runtimes' options. Nothing else of the learner's (tokens, proxies,
// hosts, the search path for programs) reaches a page.
bool rendererReads(std::string_view entry) {
  // The locale; fontconfig, its caches and gdk-pixbuf's loaders; the loader; the sanitizers.
  static constexpr std::string_view kNames =
      " LANG LANGUAGE TZ"
      " HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_CONFIG_DIRS XDG_DATA_HOME XDG_DATA_DIRS"
      " FONTCONFIG_FILE FONTCONFIG_PATH FONTCONFIG_SYSROOT GDK_PIXBUF_MODULE_FILE"
      " GDK_PIXBUF_MODULEDIR LD_LIBRARY_PATH"
      " ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS MSAN_OPTIONS ";
  std::string_view name = entry.substr(0, entry.find('='));
  if (name.size() == entry.size() || name.empty()) return false;
  if (name.starts_with("LC_")) return true;
  if (name.find(' ') != std::string_view::npos) return false;
  std::string spaced = " " + std::string(name) + " ";
  return kNames.find(spaced) != std::string_view::npos;
}

// The renderer's share of this process's environment, as `posix_spawn` takes it; the texts stay
// in `kept`.
std::vector<char*> rendererEnvironment(std::vector<std::string>* kept) {
  for (char** entry = environ; entry && *entry; ++entry) {
    if (rendererReads(*entry)) kept->emplace_back(*entry);
  }
  std::vector<char*> pointers;
  for (auto& entry : *kept) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Sets one of the child's limits to the lower of what it is asked and what it inherited, soft
// and hard alike: a tighter limit already set is kept (and lowering one needs no privilege).
// Empty once set, otherwise why not.
std::string setLimit(pid_t child, decltype(RLIMIT_CPU) resource, rlim_t soft, rlim_t hard,
                     const char* name) {
  rlimit inherited{};
  rlimit limit{soft, hard};
  if (::prlimit(child, resource, nullptr, &inherited) == 0) {
    // RLIM_INFINITY is the largest value: the lower of two is always the tighter.
    limit.rlim_max = std::min(hard, inherited.rlim_max);
    limit.rlim_cur = std::min({soft, inherited.rlim_cur, limit.rlim_max});
  }
  if (::prlimit(child, resource, &limit, nullptr) == 0) return {};
  return std::string("the page renderer's ") + name + " cannot be limited: " + std::strerror(errno);
}

// The child's limits: no core file, its address space and its CPU time. Empty once all are set;
// otherwise why the first refused one is not.
std::string limitChild(pid_t child, const RendererLimits& limits) {
  std::string refused = setLimit(child, RLIMIT_CORE, 0, 0, "core file");
  if (refused.empty() && kLimitAddressSpace && limits.addressSpaceBytes > 0) {
    refused = setLimit(child, RLIMIT_AS, limits.addressSpaceBytes, limits.addressSpaceBytes,
                       "address space");
  }
  if (refused.empty() && limits.cpuSeconds > 0) {
    auto seconds = static_cast<rlim_t>(limits.cpuSeconds);
    refused = setLimit(child, RLIMIT_CPU, seconds, seconds + 1, "CPU time");
  }
  return refused;
}

using SteadyClock = std::chrono::steady_clock;

// Sends what is left of the parts from `part` (of which `sent` bytes went already), a few parts
// at a time, without waiting.
ssize_t sendParts(int fd, const RendererProcess::Request& request, std::size_t part,
                  std::size_t sent) {
  constexpr std::size_t kMaxPieces = 64;
  iovec pieces[kMaxPieces];
  std::size_t count = 0;
  for (std::size_t i = part; i < request.size() && count < kMaxPieces; ++i) {
    if (!request[i] || request[i]->size() <= (i == part ? sent : 0)) continue;
    std::size_t skip = i == part ? sent : 0;
    pieces[count].iov_base = const_cast<unsigned char*>(request[i]->data() + skip);
    pieces[count].iov_len = request[i]->size() - skip;
    ++count;
  }
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = count;
  return ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

// What the worker and the owner share: the owner's cancel wakes the worker through `wake`, which
// lives as long as either of them.
struct RendererProcess::Shared {
  std::atomic<bool> cancelled{false};
  std::atomic<pid_t> pid{0};
  std::string program;  // set before the worker starts
  const Descriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The whole exchange with one child; runs on a worker.
  Result run(const Request& request, std::size_t maxReplyBytes, const RendererLimits& limits);

 private:
  Result exchange(int fd, const Request& request, std::size_t maxReplyBytes,
                  SteadyClock::time_point deadline);
};

const std::string& RendererProcess::rendererPath() {
  static const std::string path = [] {
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
      std::string beside =
          directoryOf(std::string(self, static_cast<std::size_t>(length))) + "/" + kRendererName;
      if (isExecutable(beside)) return beside;
    }
#ifdef CHENGHENG_RENDERER_PATH
    if (isExecutable(CHENGHENG_RENDERER_PATH)) return std::string(CHENGHENG_RENDERER_PATH);
#endif
    return std::string();
  }();
  return path;
}

int RendererProcess::liveChildren() {
  LiveChildren& children = platform::liveChildren();
  MutexLock lock(children.mutex);
  return static_cast<int>(children.pids.size());
}

std::unique_ptr<RendererProcess> RendererProcess::start(const std::string& program, Request request,
                                                        std::size_t maxReplyBytes,
                                                        const RendererLimits& limits,
                                                        Completion completion) {
  auto shared = std::make_shared<Shared>();
  shared->program = program.empty() ? rendererPath() : program;
  std::unique_ptr<RendererProcess> process(new RendererProcess(shared));
  dispatch::Queue::global()->async([shared, request = std::move(request), maxReplyBytes, limits,
                                    completion = std::move(completion)]() mutable {
    Result result;
    {
      // The worker waits on the child for as long as the deadline: other work gets a thread.
      dispatch::WorkerPool::BlockingScope blocking;
      result = shared->run(request, maxReplyBytes, limits);
    }
    request = {};
    if (shared->cancelled) return;
    RunLoop::main()->perform(
        [shared, result = std::move(result), completion = std::move(completion)]() mutable {
          if (!shared->cancelled) completion(std::move(result));
        });
  });
  return process;
}

RendererProcess::~RendererProcess() { cancel(); }

void RendererProcess::cancel() {
  if (shared_->cancelled.exchange(true)) return;
  std::uint64_t one = 1;
  if (shared_->wake) (void)!::write(shared_->wake.get(), &one, sizeof one);
}

pid_t RendererProcess::pid() const { return shared_->pid.load(); }

RendererProcess::Result RendererProcess::Shared::run(const Request& request,
                                                     std::size_t maxReplyBytes,
                                                     const RendererLimits& limits) {
  auto deadline = SteadyClock::now() +
                  std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                      std::max(0.0, std::min(limits.deadlineSeconds, 3600.0))));
  const std::string& path = program;
  if (path.empty())
    return {false, {}, std::string("the page renderer ") + kRendererName + " is not installed"};
  if (cancelled) return {false, {}, "cancelled"};
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return {false, {}, "no socket for the page renderer"};
  }
  Descriptor ours(pair[0]);
  Descriptor theirs(pair[1]);
  // dup2 onto the same number would leave the close-on-exec flag set.
  if (theirs.get() == kChildFd) theirs.reset(::fcntl(kChildFd, F_DUPFD_CLOEXEC, kChildFd + 1));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // What a page makes the renderer say is nobody's business: its reason comes back in the reply
  // or in how it ended.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChildFd);
  // Nothing else of this process's descriptors reaches the page, whoever forgot its flag.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A group of its own, so that whatever it started ends with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string parent = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
  std::vector<std::string> environment;
  std::vector<char*> envp = rendererEnvironment(&environment);
  pid_t child = 0;
  int spawned = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  theirs.reset();
  if (spawned != 0) return {false, {}, "the page renderer does not start"};
  addLiveChild(child);
  pid = child;
  // Limits before the request: the child does nothing of the page before it has read it. A limit
  // the kernel refuses ends the start: a renderer without it is not run.
  std::string refused = limitChild(child, limits);
  Result result = refused.empty() ? exchange(ours.get(), request, maxReplyBytes, deadline)
                                  : Result{false, {}, refused};
  ours.reset();
  // Whatever the child (and anything it started) has left to do, nothing of it is wanted any
  // more. Its group lives at least as long as the child is not reaped.
  ::kill(-child, SIGKILL);
  removeLiveChild(child);
  pid = 0;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // An answer counts only from a child that ended on its own, having said all it had to.
  if (result.ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) result.ok = false;
  if (!result.ok && result.reason.empty()) {
    result.reply = {};
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
      result.reason = "the page renderer ended with signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      result.reason = "the page renderer ended with status " + std::to_string(WEXITSTATUS(status));
    } else {
      result.reason = "the page renderer ended without an answer";
    }
  }
  return result;
}

RendererProcess::Result RendererProcess::Shared::exchange(int fd, const Request& request,
                                                          std::size_t maxReplyBytes,
                                                          SteadyClock::time_point deadline) {
  Result result;
  // Where the sending is: the part, and the bytes of it already sent.
  std::size_t part = 0;
  std::size_t sent = 0;
  bool sending = true;
  Bytes& reply = result.reply;
  unsigned char buffer[64 * 1024];
  while (true) {
    if (cancelled) return {false, {}, "cancelled"};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return {false, {}, "the page renderer passed its deadline"};
    while (part < request.size() && (!request[part] || sent == request[part]->size())) {
      ++part;
      sent = 0;
    }
    if (sending && part == request.size()) {
      ::shutdown(fd, SHUT_WR);
      sending = false;
    }
    pollfd watched[2] = {{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                         {wake.get(), POLLIN, 0}};
    int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {false, {}, "the page renderer cannot be watched"};
    }
    if (watched[1].revents) continue;  // the cancel flag says the rest
    if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return {false, {}, ""};
      if (n == 0) {
        result.ok = true;
        return result;
      }
      if (reply.size() + static_cast<std::size_t>(n) > maxReplyBytes) {
        return {false, {}, "the page renderer answered more than a page"};
      }
      reply.insert(reply.end(), buffer, buffer + n);
      continue;
    }
    if (sending && (watched[0].revents & POLLOUT)) {
      ssize_t n = sendParts(fd, request, part, sent);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return {false, {}, ""};  // the child is gone; its status says why
      // Moves past what went.
      for (auto left = static_cast<std::size_t>(n); left > 0;) {
        if (!request[part] || sent == request[part]->size()) {
          ++part;
          sent = 0;
          continue;
        }
        std::size_t step = std::min(left, request[part]->size() - sent);
        sent += step;
        left -= step;
      }
    }
  }
}

}  // namespace platform
