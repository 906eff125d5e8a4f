// Socket throughput and latency: a line-echo server on DispatchSocket against its peer of the
// same design, the same server on Asio with a strand per connection over a pool of as many
// threads as our worker pool keeps (the pool's base: one per CPU, at least four), and against the
// same server written directly on epoll, one thread per CPU (the floor, which has no queues at
// all: reported, with no aim). Keep-alive clients on loopback send a line, wait for its echo and
// send the next, with 1, 10, 100 and 1,000 connections; the three servers run in alternating
// rounds (the side that opens a round rotates), every echo is checked against what was sent, and
// the medians, ranges and ratios of requests per second, of the 99th-percentile latency and of
// the servers' CPU time per echo are printed. Each round's clients close their connections
// before the next round starts.
//
// Every server gets the same CPUs: one table with each confined to one core, one with each on
// all the harness's server cores, each table in a process of its own (our pool sizes itself by
// the CPUs its process may use when it starts). The clients run on the load cores; a server's
// CPU time is the process's less what the client threads used.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchHarness.h"
#include "platform/dispatch/Queue.h"
#include "sockets/dispatch/DispatchSocket.h"

using platform::dispatch::Queue;
using SteadyClock = std::chrono::steady_clock;

// The allocation probe of the profiling runs: every operator new of the server's process counts,
// in a page the server shares with the process that prints its figures (set up before the fork,
// counted only in the server, which sets `gCountAllocations` after it).
namespace {
std::atomic<std::uint64_t>* gServerAllocations = nullptr;
bool gCountAllocations = false;

void countAllocation() {
  if (gCountAllocations) gServerAllocations->fetch_add(1, std::memory_order_relaxed);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  countAllocation();
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// A profiling run prints every round; a table's ratio is of medians, and one round at 1,000
// connections on this kind of host ranges over 20% or more from the next, so a table takes eleven.
constexpr int kProfileRounds = 5;
constexpr int kTableRounds = 11;
// CHENGHENG_BENCH_ROUND_MS lengthens the rounds for a profiler that slows the server down.
const std::chrono::milliseconds kRoundLength = [] {
  const char* asked = std::getenv("CHENGHENG_BENCH_ROUND_MS");
  return std::chrono::milliseconds(asked && std::atoi(asked) > 0 ? std::atoi(asked) : 1500);
}();
constexpr int kClientThreads = 4;

// The CPUs this process may run on now (after pinning): the epoll server's thread count.
std::size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// As many threads as our worker pool keeps able to run on these CPUs: Asio's pool.
std::size_t poolThreads() { return std::max<std::size_t>(4, usableCpus()); }

// --- The server on DispatchSocket ----------------------------------------------------------------

// Each connection runs on a queue of its own, which is also its delegate queue, so a read's
// completion, the echo and the next read stay on one strand.
class DispatchEchoServer : public DispatchSocketDelegate,
                           public std::enable_shared_from_this<DispatchEchoServer> {
 public:
  std::uint16_t start() {
    listener_ = DispatchSocket::create(weak_from_this(), Queue::serial("bench.listener"));
    platform::Error err;
    if (!listener_->acceptOnInterface("127.0.0.1", 0, &err))
      throw std::runtime_error(err.localizedDescription());
    return listener_->localPort();
  }
  void stop() { listener_->disconnect(); }

  // Both run on the listener's delegate queue, one right after the other for each connection.
  std::shared_ptr<Queue> newSocketQueueForConnectionFromAddress(
      const platform::Bytes&, const std::shared_ptr<DispatchSocket>&) override {
    connectionQueue_ = Queue::serial("bench.connection");
    return connectionQueue_;
  }
  void socketDidAcceptNewSocket(const std::shared_ptr<DispatchSocket>&,
                                const std::shared_ptr<DispatchSocket>& newSocket) override {
    newSocket->setDelegate(weak_from_this(), std::move(connectionQueue_));
    newSocket->readDataToData(DispatchSocket::LFData(), -1, 0);
  }
  void socketDidReadData(const std::shared_ptr<DispatchSocket>& sock, const SocketData& data,
                         long tag) override {
    sock->writeData(data, -1, tag);
    sock->readDataToData(DispatchSocket::LFData(), -1, tag + 1);
  }

 private:
  std::shared_ptr<DispatchSocket> listener_;
  std::shared_ptr<Queue> connectionQueue_;
};

// --- The same server on epoll --------------------------------------------------------------------

class EpollEchoServer {
 public:
  explicit EpollEchoServer(std::size_t threads) : threadCount_(threads) {}

  std::uint16_t start() {
    listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFD_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFD_, 1024) != 0)
      throw std::runtime_error("epoll server: listen");
    socklen_t length = sizeof address;
    getsockname(listenFD_, reinterpret_cast<sockaddr*>(&address), &length);
    stopFD_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (std::size_t i = 0; i < threadCount_; ++i) {
      int epoll = epoll_create1(EPOLL_CLOEXEC);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = stopFD_;
      epoll_ctl(epoll, EPOLL_CTL_ADD, stopFD_, &ev);
      if (i == 0) {
        ev.data.fd = listenFD_;
        epoll_ctl(epoll, EPOLL_CTL_ADD, listenFD_, &ev);
      }
      epolls_.push_back(epoll);
    }
    for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this, i] { serve(i); });
    return ntohs(address.sin_port);
  }

  void stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFD_, &one, sizeof one);
    for (auto& t : threads_) t.join();
    for (int e : epolls_) ::close(e);
    ::close(stopFD_);
    ::close(listenFD_);
  }

 private:
  struct Connection {
    std::string in;
    std::string out;
    bool watchingOut = false;
  };

  void serve(std::size_t index) {
    int epoll = epolls_[index];
    std::vector<std::unique_ptr<Connection>> connections(65536);
    epoll_event events[256];
    char buffer[65536];
    while (true) {
      int ready = epoll_wait(epoll, events, 256, -1);
      for (int e = 0; e < ready; ++e) {
        int fd = events[e].data.fd;
        if (fd == stopFD_) {
          for (std::size_t c = 0; c < connections.size(); ++c)
            if (connections[c]) ::close(static_cast<int>(c));
          return;
        }
        if (fd == listenFD_) {
          int child;
          while ((child = accept4(listenFD_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >=
                 0) {
            // Round-robin over the threads, as the pool spreads queues over its workers.
            int target = epolls_[nextThread_++ % epolls_.size()];
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = child;
            epoll_ctl(target, EPOLL_CTL_ADD, child, &ev);
          }
          continue;
        }
        auto& connection = connections[fd];
        if (!connection) connection = std::make_unique<Connection>();
        bool closed = false;
        if (events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          ssize_t got = ::read(fd, buffer, sizeof buffer);
          if (got <= 0) {
            closed = got == 0 || errno != EAGAIN;
          } else {
            connection->in.append(buffer, static_cast<std::size_t>(got));
            std::size_t end = connection->in.rfind('\n');
            if (end != std::string::npos) {
              connection->out.append(connection->in, 0, end + 1);
              connection->in.erase(0, end + 1);
            }
          }
        }
        if (!closed && !connection->out.empty()) {
          ssize_t sent = ::send(fd, connection->out.data(), connection->out.size(), MSG_NOSIGNAL);
          if (sent > 0) connection->out.erase(0, static_cast<std::size_t>(sent));
          // Ask for writability only while a reply waits for room.
          bool wantsOut = !connection->out.empty();
          if (wantsOut != connection->watchingOut) {
            epoll_event ev{};
            ev.events = wantsOut ? EPOLLIN | EPOLLOUT : EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
            connection->watchingOut = wantsOut;
          }
        }
        if (closed) {
          epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
          connection.reset();
        }
      }
    }
  }

  const std::size_t threadCount_;
  int listenFD_ = -1;
  int stopFD_ = -1;
  std::vector<int> epolls_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> nextThread_{0};
};

// --- The same server on Asio, a strand per connection ------------------------------------------

// One io_context run by a pool of threads; each accepted socket gets a strand of its own as its
// executor, so its read's completion, the echo's write and the next read run one at a time, as a
// DispatchSocket's steps do on its queue. The buffer is a string the read appends to.
class AsioEchoServer {
 public:
  explicit AsioEchoServer(std::size_t threads) : threadCount_(threads), acceptor_(io_) {}

  std::uint16_t start() {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(1024);
    accept();
    for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { io_.run(); });
    return acceptor_.local_endpoint().port();
  }

  void stop() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }

 private:
  class Session : public std::enable_shared_from_this<Session> {
   public:
    explicit Session(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    void read() {
      asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), '\n',
                             [self = shared_from_this()](std::error_code error, std::size_t n) {
                               if (!error) self->write(n);
                             });
    }

   private:
    void write(std::size_t length) {
      asio::async_write(socket_, asio::buffer(buffer_.data(), length),
                        [self = shared_from_this(), length](std::error_code error, std::size_t) {
                          if (error) return;
                          self->buffer_.erase(0, length);
                          self->read();
                        });
    }

    asio::ip::tcp::socket socket_;
    std::string buffer_;
  };

  void accept() {
    acceptor_.async_accept(asio::make_strand(io_),
                           [this](std::error_code error, asio::ip::tcp::socket socket) {
                             if (error) return;
                             std::make_shared<Session>(std::move(socket))->read();
                             accept();
                           });
  }

  const std::size_t threadCount_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// --- The clients ---------------------------------------------------------------------------------

struct RoundResult {
  double requestsPerSecond = 0;
  double p99Micros = 0;
  long mismatches = 0;
  double serverCpuPerEcho = -1;  // microseconds
};

// `connections` keep-alive connections, each with one line in flight, for one round.
RoundResult runClients(std::uint16_t port, int connections) {
  struct Conn {
    int fd;
    std::string expected;
    std::string in;
    SteadyClock::time_point sent;
    long sequence = 0;
  };
  std::vector<std::vector<Conn>> perThread(kClientThreads);
  for (int i = 0; i < connections; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("client connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    perThread[i % kClientThreads].push_back(Conn{fd, {}, {}, {}, 0});
  }

  std::mutex merge;
  std::vector<double> latencies;
  long total = 0;
  long mismatches = 0;
  double clientCpu = 0;
  const double processCpuBefore = bench::selfCpuSeconds();
  auto start = SteadyClock::now();
  auto deadline = start + kRoundLength;
  std::vector<std::thread> threads;
  for (int t = 0; t < kClientThreads; ++t) {
    threads.emplace_back([&, t] {
      bench::pinTo(bench::cores().load);
      const double cpuBefore = bench::threadCpuSeconds();
      auto& conns = perThread[t];
      int epoll = epoll_create1(EPOLL_CLOEXEC);
      std::vector<double> mine;
      long done = 0;
      long bad = 0;
      auto sendNext = [&](Conn& c) {
        c.expected = "request " + std::to_string(c.fd) + " " + std::to_string(c.sequence++) +
                     " abcdefghijklmnopqrstuvwxyz0123456789\n";
        c.sent = SteadyClock::now();
        if (::send(c.fd, c.expected.data(), c.expected.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(c.expected.size()))
          ++bad;
      };
      for (std::size_t i = 0; i < conns.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, conns[i].fd, &ev);
        sendNext(conns[i]);
      }
      std::size_t outstanding = conns.size();
      char buffer[4096];
      epoll_event events[256];
      while (outstanding > 0) {
        int ready = epoll_wait(epoll, events, 256, 100);
        auto now = SteadyClock::now();
        if (ready <= 0 && now > deadline + std::chrono::seconds(5)) break;
        for (int e = 0; e < ready; ++e) {
          Conn& c = conns[events[e].data.u64];
          ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
          if (got <= 0) continue;
          c.in.append(buffer, static_cast<std::size_t>(got));
          if (c.in.size() < c.expected.size()) continue;
          if (c.in != c.expected) ++bad;
          c.in.clear();
          if (now < deadline) {
            ++done;
            mine.push_back(std::chrono::duration<double, std::micro>(now - c.sent).count());
            sendNext(c);
          } else {
            --outstanding;
          }
        }
      }
      ::close(epoll);
      const double cpuUsed = bench::threadCpuSeconds() - cpuBefore;
      std::lock_guard<std::mutex> g(merge);
      clientCpu += cpuUsed;
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      total += done;
      mismatches += bad + static_cast<long>(outstanding);
    });
  }
  for (auto& t : threads) t.join();
  const double serverCpu = bench::selfCpuSeconds() - processCpuBefore - clientCpu;
  for (auto& conns : perThread)
    for (auto& c : conns) ::close(c.fd);

  RoundResult result;
  double seconds = std::chrono::duration<double>(kRoundLength).count();
  result.requestsPerSecond = static_cast<double>(total) / seconds;
  if (!latencies.empty()) {
    std::size_t at = latencies.size() * 99 / 100;
    std::nth_element(latencies.begin(), latencies.begin() + static_cast<long>(at), latencies.end());
    result.p99Micros = latencies[at];
  }
  result.mismatches = mismatches;
  if (total > 0)
    result.serverCpuPerEcho = std::max(0.0, serverCpu) * 1e6 / static_cast<double>(total);
  return result;
}

}  // namespace

// Context switches of every thread of a process so far, from /proc: the voluntary ones (a
// thread that waits: the server's own hand-offs) and the others (preemption, which other load on
// its CPUs causes too).
std::pair<long, long> contextSwitches(pid_t pid) {
  std::pair<long, long> total{0, 0};
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        total.first += std::atol(line.c_str() + line.find(':') + 1);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total.second += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

// With arguments, one side only, for profiling: `socket_bench dispatch|asio|epoll <connections>
// [--apart]`, on the harness's server cores (CHENGHENG_BENCH_SERVER_CPUS=0 for one core). With
// --apart the server runs in a child process of its own, whose id is printed before the rounds
// (for `perf stat -p` or `strace -c -f -p`), with its CPU time, context switches and heap
// allocations per echo after each round.
int profileOneSide(const std::string& side, int connections, bool apart) {
  auto start = [&side](auto& dispatchServer, auto& asioServer, auto& epollServer) {
    if (side == "epoll") return epollServer.start();
    if (side == "asio") return asioServer.start();
    return dispatchServer->start();
  };
  auto dispatchServer = std::make_shared<DispatchEchoServer>();
  AsioEchoServer asioServer(poolThreads());
  EpollEchoServer epollServer(usableCpus());
  std::uint16_t port = 0;
  pid_t server = -1;
  if (apart) {
    int ports[2];
    if (::pipe(ports) != 0) return 1;
    void* page = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 1;
    gServerAllocations = ::new (page) std::atomic<std::uint64_t>(0);
    server = ::fork();
    if (server == 0) {
      gCountAllocations = true;
      std::uint16_t mine = start(dispatchServer, asioServer, epollServer);
      [[maybe_unused]] auto n = ::write(ports[1], &mine, sizeof mine);
      while (true) ::pause();  // until the parent ends it
    }
    if (::read(ports[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) return 1;
    std::printf("server process %d\n", static_cast<int>(server));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // time to attach a profiler
  } else {
    port = start(dispatchServer, asioServer, epollServer);
  }
  for (int round = 0; round < kProfileRounds; ++round) {
    const double cpuBefore = apart ? bench::processCpuSeconds(server) : 0;
    const auto switchesBefore = apart ? contextSwitches(server) : std::pair<long, long>{};
    const std::uint64_t allocationsBefore = apart ? gServerAllocations->load() : 0;
    RoundResult r = runClients(port, connections);
    const double echoes = r.requestsPerSecond * std::chrono::duration<double>(kRoundLength).count();
    if (apart && echoes > 0) {
      r.serverCpuPerEcho = (bench::processCpuSeconds(server) - cpuBefore) * 1e6 / echoes;
      const auto switches = contextSwitches(server);
      std::printf("  server context switches per echo: %.3f voluntary, %.3f preempted\n",
                  static_cast<double>(switches.first - switchesBefore.first) / echoes,
                  static_cast<double>(switches.second - switchesBefore.second) / echoes);
      // The round's connections are made and closed within it: their set-up counts too, which
      // two round lengths and their difference take out.
      const std::uint64_t allocations = gServerAllocations->load() - allocationsBefore;
      std::printf("  server allocations: %llu for %.0f echoes, %.3f per echo\n",
                  static_cast<unsigned long long>(allocations), echoes,
                  static_cast<double>(allocations) / echoes);
    }
    std::printf(
        "%s %d connections: %.0f requests/s, p99 %.0f us, server CPU %.1f us per echo, "
        "%ld wrong\n",
        side.c_str(), connections, r.requestsPerSecond, r.p99Micros, r.serverCpuPerEcho,
        r.mismatches);
    std::fflush(stdout);
  }
  if (apart) {
    ::kill(server, SIGTERM);  // not SIGKILL: a profiler around it writes its output
    ::waitpid(server, nullptr, 0);
  } else if (side == "epoll") {
    epollServer.stop();
  } else if (side == "asio") {
    asioServer.stop();
  } else {
    dispatchServer->stop();
  }
  return 0;
}

// One table: the three servers on `cpus` (this process is pinned there already).
int runTable(const std::string& cpus) {
  const std::size_t pool = poolThreads();
  const std::size_t epollThreads = usableCpus();
  auto dispatchServer = std::make_shared<DispatchEchoServer>();
  AsioEchoServer asioServer(pool);
  EpollEchoServer epollServer(epollThreads);
  const std::array<std::uint16_t, 3> ports = {dispatchServer->start(), asioServer.start(),
                                              epollServer.start()};
  const std::array<const char*, 3> names = {"DispatchSocket", "Asio strands", "epoll"};
  std::printf(
      "\n-- servers on CPUs %s: our pool %zu workers, Asio %zu threads, epoll %zu thread(s); line "
      "echo over loopback, %d client threads on CPUs %s, rounds of %.1f s\n",
      cpus.c_str(), pool, pool, epollThreads, kClientThreads, bench::cores().load.c_str(),
      std::chrono::duration<double>(kRoundLength).count());
  std::fflush(stdout);

  bench::Harness harness("socket", kTableRounds);
  const std::string where = std::to_string(epollThreads) + (epollThreads == 1 ? " core" : " cores");
  for (int connections : {1, 10, 100, 1000}) {
    std::array<std::vector<double>, 3> rates, p99s, cpuPerEcho;
    std::string mismatch;
    std::printf("%d connections, servers on CPUs %s\n  load average %s before\n", connections,
                cpus.c_str(), bench::loadAverage().c_str());
    for (int round = 0; round < harness.rounds(); ++round) {
      for (int turn = 0; turn < 3; ++turn) {
        const std::size_t side = static_cast<std::size_t>((round + turn) % 3);
        RoundResult r = runClients(ports[side], connections);
        if (r.mismatches != 0 && mismatch.empty())
          mismatch = std::string(names[side]) + ": " + std::to_string(r.mismatches) +
                     " replies missing or wrong";
        rates[side].push_back(r.requestsPerSecond);
        p99s[side].push_back(r.p99Micros);
        cpuPerEcho[side].push_back(r.serverCpuPerEcho);
      }
    }
    std::printf("  load average %s after\n", bench::loadAverage().c_str());
    // The aims are against the peer of the same design; 1 connection measures a lone hand-off.
    const bool aimed = connections >= 10;
    const std::string label = std::to_string(connections) + " connections, " + where;
    const std::string peer = "Asio, strand per conn.";
    const std::string agreed = "every echo exact";
    auto aim = [&](const char* op, double ratio) {
      return aimed ? bench::Aim{op, ratio} : bench::Aim{};
    };
    harness.report({label + ", throughput", "req/s", names[0], peer, aim(">=", 1.0), "", {}, cpus},
                   rates[0], rates[1], agreed, mismatch);
    harness.report({label + ", CPU per echo", "us", names[0], peer, aim("<=", 1.0), "", {}, cpus},
                   cpuPerEcho[0], cpuPerEcho[1], agreed, mismatch);
    harness.report({label + ", p99 latency", "us", names[0], peer, aim("<=", 1.2), "", {}, cpus},
                   p99s[0], p99s[1], agreed, mismatch);
    harness.report({label + ", ours vs floor", "req/s", names[0], "epoll loop", {}, "", {}, cpus},
                   rates[0], rates[2], agreed, mismatch);
    harness.report({label + ", Asio vs floor", "req/s", names[1], "epoll loop", {}, "", {}, cpus},
                   rates[1], rates[2], agreed, mismatch);
  }
  dispatchServer->stop();
  asioServer.stop();
  epollServer.stop();
  return harness.exitCode();
}

int main(int argc, char** argv) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
  // The servers' threads (the reactor, the pool, Asio's, the epoll server's) are all started
  // from here and inherit the server cores; the client threads move to the load cores themselves.
  if (argc == 3 && std::string(argv[1]) == "--table") {
    (void)bench::cores();  // the load cores, chosen from every CPU before this process is pinned
    bench::pinTo(argv[2]);
    return runTable(argv[2]);
  }
  if (argc == 3 || (argc == 4 && std::string(argv[3]) == "--apart")) {
    bench::pinTo(bench::cores().server);
    return profileOneSide(argv[1], std::atoi(argv[2]), argc == 4);
  }

  bench::printPlacement();
  // One core each, then every server core each; each table in a fresh process.
  std::vector<std::string> tables = {bench::firstServerCpu()};
  if (bench::cores().server != tables.front()) tables.push_back(bench::cores().server);
  int status = 0;
  for (const std::string& cpus : tables) {
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
      // The table's process keeps the load cores chosen here, whatever it is pinned to.
      ::setenv("CHENGHENG_BENCH_SERVER_CPUS", bench::cores().server.c_str(), 1);
      ::setenv("CHENGHENG_BENCH_LOAD_CPUS", bench::cores().load.c_str(), 1);
      ::execl("/proc/self/exe", "socket_bench", "--table", cpus.c_str(), nullptr);
      ::_exit(127);
    }
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
  }
  return status;
}
