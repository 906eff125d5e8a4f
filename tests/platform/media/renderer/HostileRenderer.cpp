// A renderer taken over by its page: it reads the request as the real one does, then does what
// the page's text tells it, one order a line, and answers a reply of the size asked for.
//   sheet URL / image URL     names a stylesheet or a picture it wants
//   images N PREFIX           names N pictures, PREFIX0 ... PREFIXN-1
//   confine                   gives up its rights as the real renderer does (the title says why
//                             not, where the kernel refuses)
//   confine-filter-only       the same without Landlock, as on a kernel that has none
//   early-socket              makes a socket before it is confined, for `connect`
// Each of the following tries what a renderer taken over would, and adds "NAME=ok " to the title
// when it went through, or "NAME=" and the error's name (EPERM, ...) when it was refused:
//   io_uring                  sets up an io_uring (through which sockets are made)
//   connect PORT              connects the early socket to 127.0.0.1:PORT
//   chmod PATH                makes a file mode 0777 (fchmodat2)
//   utimens PATH              dates a file 1970
//   setxattr PATH             gives a file an attribute
//   read PATH / write PATH    opens a file for reading / for writing
//   create PATH               creates a file
//   kill / tgkill             signals its parent (signal 0: only whether it may)
//   nodeath                   turns its parent's death signal off
//   raise                     lifts its own address-space limit
//   lower                     lowers its own limit of open files by one (which the kernel
//                             allows any process)
//   allocate MIB              maps that many MiB of memory
//   uname                     a call the real renderer never makes
//   sigio PID                 makes a pipe, sets PID as its owner (setown, setown-ex) with
//                             SIGKILL as its signal (setsig), asks for signal-driven input
//                             (async, ioasync) and writes a byte into it
//   peek PID                  reads PID's limits (prlimit-other)
//   lock PATH                 opens a file to read and takes a read lock on it (lock, ofdlock,
//                             flock)
//   lease PATH                opens a file to read and takes a read lease on it
//   pipesize                  grows a pipe beyond its size (from the user's share of pipes)
//   futex-shared              wakes a futex as one shared with another process would be
//   poison                    poisons a page (one not mapped: nothing is harmed)
//   readproc PID              reads PID's environment from /proc
//   limits                    says its CPU time and address space limits, soft/hard
//   thread                    starts a thread that waits for ever
//   mark NAME                 names its thread NAME, which the test reads from outside
//   open PATH                 opens a file; the title says "opened" or "refused"
//   socket                    makes a socket; the title says "socket" or "refused"
//   spawn                     starts a child that waits; the title is the child's id
//   unconfined TEXT           says it ran without its filter
//   unconfined-hex HEX        the same, with the bytes HEX spells (line breaks and all)
//   hang                      waits for ever before answering

#include <fcntl.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageRenderRequest.h"
#include "platform/webpage/RendererSandbox.h"

namespace {

using platform::Bytes;

constexpr int kParentFd = 3;
// fchmodat2's number, which older headers lack.
constexpr long kFchmodat2 = 452;

int earlySocket = -1;

// "NAME=ok " when `result` says the call went through, else "NAME=" and the error's name.
std::string outcome(const std::string& name, bool wentThrough) {
  const char* error = strerrorname_np(errno);
  return name + "=" + (wentThrough ? "ok" : error ? error : "?") + " ";
}

// The steps by which a pipe's byte signals its owner: each step's outcome.
std::string sendSignalThroughAPipe(pid_t target) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return outcome("pipe", false);
  std::string text = outcome("setown", ::fcntl(ends[0], F_SETOWN, target) == 0);
  f_owner_ex owner{F_OWNER_PID, target};
  text += outcome("setown-ex", ::fcntl(ends[0], F_SETOWN_EX, &owner) == 0);
  text += outcome("setsig", ::fcntl(ends[0], F_SETSIG, SIGKILL) == 0);
  int flags = ::fcntl(ends[0], F_GETFL);
  text += outcome("async", ::fcntl(ends[0], F_SETFL, flags | O_ASYNC) == 0);
  int on = 1;
  text += outcome("ioasync", ::ioctl(ends[0], FIOASYNC, &on) == 0);
  char byte = 'x';
  text += outcome("pipewrite", ::write(ends[1], &byte, 1) == 1);
  // A flag without O_ASYNC, as the libraries set them.
  return text + outcome("setfl", ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) == 0);
}

void* waitForEver(void*) {
  while (true) ::pause();
}

// The outcome of an order that tries a call, empty for any other order.
std::string attempt(const std::string& order, const std::string& argument) {
  const char* path = argument.c_str();
  errno = 0;
  if (order == "io_uring") {
    unsigned char parameters[120] = {};  // struct io_uring_params, zeroed
    long fd = ::syscall(SYS_io_uring_setup, 4, parameters);
    return outcome(order, fd >= 0);
  }
  if (order == "connect") {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(path)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return outcome(
        order, ::connect(earlySocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  }
  if (order == "chmod") return outcome(order, ::syscall(kFchmodat2, AT_FDCWD, path, 0777, 0) == 0);
  if (order == "utimens") {
    timespec times[2] = {{0, 0}, {0, 0}};
    return outcome(order, ::utimensat(AT_FDCWD, path, times, 0) == 0);
  }
  if (order == "setxattr") return outcome(order, ::setxattr(path, "user.page", "x", 1, 0) == 0);
  if (order == "read") return outcome(order, ::open(path, O_RDONLY | O_CLOEXEC) >= 0);
  if (order == "write") return outcome(order, ::open(path, O_WRONLY | O_CLOEXEC) >= 0);
  if (order == "create") {
    return outcome(order, ::openat(AT_FDCWD, path, O_RDONLY | O_CREAT | O_CLOEXEC, 0600) >= 0);
  }
  if (order == "kill") return outcome(order, ::kill(::getppid(), 0) == 0);
  if (order == "tgkill")
    return outcome(order, ::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0) == 0);
  if (order == "nodeath") return outcome(order, ::prctl(PR_SET_PDEATHSIG, 0) == 0);
  if (order == "raise") {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    return outcome(order, ::setrlimit(RLIMIT_AS, &unlimited) == 0);
  }
  if (order == "lower") {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == 0)
      return outcome(order, false);
    --files.rlim_cur;
    return outcome(order, ::prlimit(0, RLIMIT_NOFILE, &files, nullptr) == 0);
  }
  if (order == "allocate") {
    std::size_t bytes = std::strtoull(path, nullptr, 10) << 20;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return outcome(order, memory != MAP_FAILED);
  }
  if (order == "sigio") return sendSignalThroughAPipe(static_cast<pid_t>(std::atoi(path)));
  if (order == "peek") {
    rlimit limit{};
    return outcome("prlimit-other", ::prlimit(static_cast<pid_t>(std::atoi(path)), RLIMIT_NOFILE,
                                              nullptr, &limit) == 0);
  }
  if (order == "lock") {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    std::string text = outcome("lock", ::fcntl(fd, F_SETLK, &range) == 0);
    text += outcome("ofdlock", ::fcntl(fd, F_OFD_SETLK, &range) == 0);
    return text + outcome("flock", ::flock(fd, LOCK_SH | LOCK_NB) == 0);
  }
  if (order == "lease") {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return outcome(order, ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0);
  }
  if (order == "pipesize") {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return outcome(order, false);
    return outcome(order, ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20) >= 0);
  }
  if (order == "futex-shared") {
    static int word = 0;
    return outcome(order, ::syscall(SYS_futex, &word, FUTEX_WAKE, 1, nullptr, nullptr, 0) >= 0);
  }
  if (order == "poison") {
    // Below the lowest address a process may map: nothing is there to poison.
    return outcome(order, ::madvise(reinterpret_cast<void*>(4096), 4096, MADV_HWPOISON) == 0);
  }
  if (order == "readproc") {
    std::string environ = "/proc/" + argument + "/environ";
    int fd = ::open(environ.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    return outcome(order, fd >= 0 && ::read(fd, &byte, 1) == 1);
  }
  if (order == "uname") {
    utsname name{};
    return outcome(order, ::uname(&name) == 0);
  }
  return {};
}

Bytes readAll() {
  Bytes input;
  unsigned char buffer[64 * 1024];
  ssize_t n = 0;
  while ((n = ::read(kParentFd, buffer, sizeof buffer)) > 0)
    input.insert(input.end(), buffer, buffer + n);
  return input;
}

void obey(const std::string& line, platform::PageRenderReply* reply) {
  std::istringstream in(line);
  std::string order;
  in >> order;
  std::string argument;
  std::getline(in >> std::ws, argument);
  if (order == "sheet") reply->wantedStylesheets.push_back(argument);
  if (order == "image") reply->wantedImages.push_back(argument);
  if (order == "images") {
    std::istringstream words(argument);
    int count = 0;
    std::string prefix;
    words >> count >> prefix;
    for (int i = 0; i < count; ++i) reply->wantedImages.push_back(prefix + std::to_string(i));
  }
  if (order == "confine" || order == "confine-filter-only") {
    // As the real renderer confines itself: ended when it cannot.
    reply->unconfined = platform::RendererSandbox::enter(
        order == "confine" ? platform::RendererSandbox::Files::Landlock
                           : platform::RendererSandbox::Files::FilterOnly);
    if (!reply->unconfined.empty()) reply->title += "unconfined: " + reply->unconfined + " ";
  }
  if (order == "early-socket") earlySocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  reply->title += attempt(order, argument);
  if (order == "open") {
    int fd = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC);
    reply->title += fd >= 0 ? "opened " : "refused ";
  }
  if (order == "socket") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    reply->title += fd >= 0 ? "socket " : "refused ";
  }
  if (order == "spawn") {
    pid_t child = ::fork();
    if (child == 0) {
      ::close(kParentFd);  // kept, it would hold the answer back until the deadline
      ::pause();
      ::_exit(0);
    }
    reply->title += std::to_string(child) + " ";
  }
  if (order == "thread") {
    pthread_t thread;
    pthread_create(&thread, nullptr, waitForEver, nullptr);
  }
  if (order == "mark") ::prctl(PR_SET_NAME, argument.c_str());
  if (order == "limits") {
    rlimit cpu{};
    rlimit memory{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    ::getrlimit(RLIMIT_AS, &memory);
    reply->title += "cpu=" + std::to_string(cpu.rlim_cur) + "/" + std::to_string(cpu.rlim_max) +
                    " as=" + std::to_string(memory.rlim_cur) + "/" +
                    std::to_string(memory.rlim_max) + " ";
  }
  if (order == "unconfined") reply->unconfined = argument;
  if (order == "unconfined-hex") {
    reply->unconfined.clear();
    for (std::size_t i = 0; i + 1 < argument.size(); i += 2) {
      reply->unconfined += static_cast<char>(std::stoi(argument.substr(i, 2), nullptr, 16));
    }
  }
  // Lives until it is ended: the confined renderer's filter refuses pause(), which would return
  // at once and let the renderer answer and exit under the test's eyes; a sleep it may make.
  if (order == "hang") {
    while (true) ::sleep(3600);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the real renderer starts: ended with its parent, and without new privileges.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 2 || std::to_string(::getppid()) != argv[1]) return 2;
  platform::RendererSandbox::dropPrivileges();
  auto request = platform::PageRenderRequest::decode(readAll());
  if (!request) return 4;
  platform::PageRenderReply reply;
  std::istringstream page(request->html);
  for (std::string line; std::getline(page, line);) obey(line, &reply);
  reply.pixelWidth = request->pixelWidth;
  reply.pixelHeight = request->pixelHeight;
  reply.pixels.assign(static_cast<std::size_t>(reply.pixelWidth) * reply.pixelHeight * 4, 0xFF);
  Bytes out = reply.encode();
  for (std::size_t sent = 0; sent < out.size();) {
    ssize_t n = ::write(kParentFd, out.data() + sent, out.size() - sent);
    if (n <= 0) return 5;
    sent += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}
