// Lecture downloads against curl: a lecture of many small segments through the whole pipeline
// (DownloadManager, one file at a time), and one large file through the file downloader, both
// from the fake course server on loopback (run as its own process, with connection reuse). The
// peer is one curl run fetching the same files with connection reuse. The sides run in
// alternating rounds, each against a server process started for the round and stopped after it
// (no connection of one side outlives its round), and every file each side wrote must match the
// served file byte for byte before a figure counts. The server process runs on the harness's
// server cores; this process (our side runs in it) and curl on its load cores.
//
//   download_bench [--segments N] [--segment-kib K] [--many N] [--many-kib K] [--large-mib M]
//                  [--profile R]
// Defaults: a lecture of 500 segments of 64 KiB, one of 10000 segments of 4 KiB (where a cost per
// segment that grows with the lecture shows) and one file of 1024 MiB. Both sides' CPU per file is
// printed with the lecture's figure (ours: every thread of this process; curl: the shell and curl).
// `--profile R` runs only our lecture side, R times, and prints what this process spent on it per
// segment (CPU, also by thread, context switches, read and write calls), when its first file was
// in place (what the playlist, the list and the store cost), and each lecture's window in
// CLOCK_REALTIME seconds, so a trace of the whole run (strace -ttt, perf) can be cut to it; under
// callgrind, `--zero-before='*oursLecture*' --dump-after='*oursLecture*'` cuts the same window.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchHarness.h"
#include "TransportSegments.h"
#include "dao/DBService.h"
#include "download/DownloadManager.h"
#include "download/DownloadNotifications.h"
#include "download/SIDownloadManager.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int segments = 500;
  int segmentKiB = 64;
  // The long lecture of small segments, where a cost per segment that grows with the lecture
  // shows.
  int manySegments = 10000;
  int manySegmentKiB = 4;
  int largeMiB = 1024;
  int profileRounds = 0;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (arg == "--segments") options.segments = value;
    if (arg == "--segment-kib") options.segmentKiB = value;
    if (arg == "--many") options.manySegments = value;
    if (arg == "--many-kib") options.manySegmentKiB = value;
    if (arg == "--large-mib") options.largeMiB = value;
    if (arg == "--profile") options.profileRounds = value;
  }
  return options;
}

// A segment the player plays, as the downloader judges it (by its first bytes, then by the
// demuxer the first segment settled).
void writeStream(const std::string& path, std::size_t size, const std::string& source,
                 std::size_t index) {
  const std::string bytes = bench::transportSegment(source, size, index);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The media folder: a playlist of `segments` random stream segments, and one large file whose
// blocks repeat (it is written once, quickly, and read like any other file).
void makeLecture(const std::string& root, const std::string& name, int segments, int kib,
                 const std::string& source) {
  fs::create_directories(root + "/lectures/" + name);
  std::ofstream playlist(root + "/lectures/" + name + "/index.m3u8");
  playlist << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 0; i < segments; ++i) {
    playlist << "#EXTINF:10,\nseg" << i << ".ts\n";
    writeStream(root + "/lectures/" + name + "/seg" + std::to_string(i) + ".ts",
                static_cast<std::size_t>(kib) * 1024, source, static_cast<std::size_t>(i));
  }
  playlist << "#EXT-X-ENDLIST\n";
}

void makeMedia(const std::string& root, const Options& options) {
  std::mt19937_64 random(42);
  const std::string source = bench::makeTransportSource(root);
  if (source.size() < 64 * 188) {
    std::fprintf(stderr, "cannot make the source stream with ffmpeg\n");
    std::exit(1);
  }
  makeLecture(root, "bench", options.segments, options.segmentKiB, source);
  makeLecture(root, "many", options.manySegments, options.manySegmentKiB, source);
  std::vector<char> block(1 << 20);
  for (auto& byte : block) byte = static_cast<char>(random());
  std::ofstream large(root + "/lectures/large.bin", std::ios::binary);
  for (int i = 0; i < options.largeMiB; ++i) large.write(block.data(), block.size());
}

// Starts the fake server as a process; returns its pid and port.
std::pair<pid_t, int> startServer(const std::string& root) {
  std::string portFile = root + "/port";
  fs::remove(portFile);
  pid_t pid = fork();
  if (pid == 0) {
    bench::pinTo(bench::cores().server);
    // The server announces its port on standard output; the port file is what is read here.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execl(FAKESERVER_PATH, FAKESERVER_PATH, "--fixtures", root.c_str(), "--port-file",
          portFile.c_str(), "--reuse", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && !fs::exists(portFile); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int port = 0;
  std::ifstream(portFile) >> port;
  return {pid, port};
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fake server for one round.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& root) {
    auto [pid, port] = startServer(root);
    pid_ = pid;
    base_ = "http://127.0.0.1:" + std::to_string(port);
  }
  ~ServerProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& base() const { return base_; }

 private:
  pid_t pid_;
  std::string base_;
};

// `bx` and `by` are the caller's buffers, of one size, reused from file to file.
bool sameBytes(const std::string& a, const std::string& b, std::vector<char>& bx,
               std::vector<char>& by) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  while (true) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
}

// Whether every file named in `names` lies somewhere under `folder` with the bytes of the file of
// that name in `served`; a text both sides must give alike.
std::string compareWithServed(const std::string& folder, const std::string& served,
                              const std::vector<std::string>& names) {
  std::map<std::string, std::string> found;
  if (fs::exists(folder)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) found[entry.path().filename().string()] = entry.path().string();
  }
  std::vector<char> bx(1 << 20), by(1 << 20);
  for (const auto& name : names) {
    auto it = found.find(name);
    if (it == found.end()) return name + " missing";
    if (!sameBytes(it->second, served + "/" + name, bx, by)) return name + " differs";
  }
  return "all " + std::to_string(names.size()) + " identical to the served files";
}

// Each thread's time on a CPU so far, in nanoseconds (/proc/self/task/*/schedstat), by the
// thread's name; the main thread is "main" whatever its name.
std::map<std::string, double> threadRunNanoseconds() {
  std::map<std::string, double> byName;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string tid = task.path().filename().string();
    std::string name;
    std::ifstream(task.path() / "comm") >> name;
    if (tid == std::to_string(getpid())) name = "main";
    double ran = 0;
    std::ifstream(task.path() / "schedstat") >> ran;
    byName[name.empty() ? "?" : name] += ran;
  }
  return byName;
}

// What this process has spent so far: CPU of every thread, context switches, and the read and
// write calls the kernel counted (/proc/self/io).
struct Spent {
  double cpuSeconds = 0;
  double systemSeconds = 0;  // the part of cpuSeconds spent in the kernel
  long voluntarySwitches = 0;
  long involuntarySwitches = 0;
  long readCalls = 0;
  long writeCalls = 0;

  static Spent now() {
    Spent spent;
    spent.cpuSeconds = bench::selfCpuSeconds();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    spent.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    spent.voluntarySwitches = usage.ru_nvcsw;
    spent.involuntarySwitches = usage.ru_nivcsw;
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
      long value = 0;
      io >> value;
      if (key == "syscr:") spent.readCalls = value;
      if (key == "syscw:") spent.writeCalls = value;
    }
    return spent;
  }
  Spent since(const Spent& before) const {
    return {cpuSeconds - before.cpuSeconds,
            systemSeconds - before.systemSeconds,
            voluntarySwitches - before.voluntarySwitches,
            involuntarySwitches - before.involuntarySwitches,
            readCalls - before.readCalls,
            writeCalls - before.writeCalls};
  }
};

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// One curl run; `cpuSeconds` gets what the shell and curl used (the server, a child too, is
// reaped only after the run, so it does not count here).
double runCurl(const std::string& config, double& cpuSeconds) {
  auto start = Clock::now();
  double cpuBefore = childrenCpuSeconds();
  std::string command = "curl -s -K " + config;
  if (std::system(command.c_str()) != 0) std::cerr << "curl failed\n";
  cpuSeconds = childrenCpuSeconds() - cpuBefore;
  return seconds(start);
}

double realtimeSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// When our lecture's first file was in place, in seconds from its start (set by `oursLecture`):
// what the steps before the first file (the playlist, the store) cost.
double firstFileSeconds = 0;

double oursLecture(const std::string& base, const std::string& name = "bench") {
  DownloadManager manager;
  manager.setDownloadToPath(platform::Paths::documents() + "/1");
  bool done = false, failed = false;
  auto finish = platform::NotificationCenter::defaultCenter().addObserver(
      kCellFinish, [&](const platform::Notification&) { done = true; });
  std::string why;
  auto error = platform::NotificationCenter::defaultCenter().addObserver(
      kCellNetworkError, [&](const platform::Notification& n) {
        failed = true;
        const platform::Value* value = platform::find(n.userInfo, kErrorKey);
        if (auto e = value ? value->object<platform::Error>() : nullptr)
          why = e->domain() + " " + std::to_string(e->code()) + " " + e->localizedDescription();
      });
  auto lecture = std::make_shared<CourseWare>();
  lecture->setVideoUrl(base + "/media/" + name + "/index.m3u8");
  auto start = Clock::now();
  firstFileSeconds = 0;
  auto first = platform::NotificationCenter::defaultCenter().addObserver(
      kDownloadDidComplete, [&](const platform::Notification&) {
        if (firstFileSeconds == 0) firstFileSeconds = seconds(start);
      });
  manager.addDownlodTask(lecture, "1_2014_1");
  platform::RunLoop::main()->runUntil([&] { return done || failed; }, platform::seconds(600));
  double elapsed = seconds(start);
  if (failed || !done) std::cerr << "lecture download failed: " << why << "\n";
  return elapsed;
}

double oursLarge(const std::string& base) {
  auto downloader = SIDownloadManager::sharedSIDownloadManager();
  std::string target = platform::Paths::documents() + "/large.bin";
  bool done = false, failed = false;
  auto finish = platform::NotificationCenter::defaultCenter().addObserver(
      kDownloadDidComplete, [&](const platform::Notification&) { done = true; });
  auto error = platform::NotificationCenter::defaultCenter().addObserver(
      kDownloadError, [&](const platform::Notification&) { failed = true; });
  auto start = Clock::now();
  downloader->addDownloadFileTaskInQueue(base + "/media/large.bin", target, true, false);
  platform::RunLoop::main()->runUntil([&] { return done || failed; }, platform::seconds(600));
  double elapsed = seconds(start);
  if (failed || !done) std::cerr << "large download failed\n";
  return elapsed;
}

long peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  // Every thread of ours starts from here, and curl from a shell started here.
  bench::pinTo(bench::cores().load);
  bench::printPlacement();
  std::string root = fs::temp_directory_path() / ("download-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  makeMedia(root, options);
  std::vector<std::string> segments;
  for (int i = 0; i < options.segments; ++i) segments.push_back("seg" + std::to_string(i) + ".ts");
  std::string served = root + "/lectures/bench";
  std::vector<std::string> manySegments;
  for (int i = 0; i < options.manySegments; ++i)
    manySegments.push_back("seg" + std::to_string(i) + ".ts");
  std::string manyServed = root + "/lectures/many";

  // curl: the same files, one run each, reusing its connection.
  auto writeConfigs = [&](const std::string& base) {
    std::ofstream config(root + "/segments.curl");
    config << "url = \"" << base << "/media/bench/index.m3u8\"\noutput = \"" << root
           << "/curl/index.m3u8\"\n";
    for (int i = 0; i < options.segments; ++i)
      config << "url = \"" << base << "/media/bench/seg" << i << ".ts\"\noutput = \"" << root
             << "/curl/seg" << i << ".ts\"\n";
    std::ofstream many(root + "/many.curl");
    many << "url = \"" << base << "/media/many/index.m3u8\"\noutput = \"" << root
         << "/curl/index.m3u8\"\n";
    for (int i = 0; i < options.manySegments; ++i)
      many << "url = \"" << base << "/media/many/seg" << i << ".ts\"\noutput = \"" << root
           << "/curl/seg" << i << ".ts\"\n";
    std::ofstream large(root + "/large.curl");
    large << "url = \"" << base << "/media/large.bin\"\noutput = \"" << root
          << "/curl/large.bin\"\n";
  };
  // Each of our rounds starts from a home of its own, with nothing downloaded yet, as the app
  // leaves it once it has been opened: its store is made before the round's clock starts. Making
  // the store is the first launch's work (about 5 ms of schema and syncs here), not a lecture's.
  int home = 0;
  auto freshHome = [&] {
    fs::remove_all(root + "/home");
    platform::Paths::setHome(root + "/home/" + std::to_string(home++));
    DBService store;
    return root + "/home";
  };

  // One curl run against a server of its own, into an empty folder, removed after the check.
  auto curlRound = [&](const std::string& config, const std::string& servedFolder,
                       const std::vector<std::string>& names) {
    fs::remove_all(root + "/curl");
    fs::create_directories(root + "/curl");
    bench::Outcome outcome;
    {
      ServerProcess server(root);
      writeConfigs(server.base());
      double cpuSeconds = 0;
      outcome.value = runCurl(root + config, cpuSeconds) * 1000;
      outcome.cpuPerUnit = cpuSeconds * 1e6 / static_cast<double>(names.size());
    }
    outcome.result = compareWithServed(root + "/curl", servedFolder, names);
    fs::remove_all(root + "/curl");
    return outcome;
  };
  if (options.profileRounds > 0) {
    for (int round = 0; round < options.profileRounds; ++round) {
      std::string folder = freshHome();
      ServerProcess server(root);
      Spent before = Spent::now();
      auto threadsBefore = threadRunNanoseconds();
      double from = realtimeSeconds();
      double elapsed = oursLecture(server.base());
      double to = realtimeSeconds();
      Spent spent = Spent::now().since(before);
      double n = options.segments;
      std::string threads;
      for (const auto& [name, ran] : threadRunNanoseconds()) {
        double used = (ran - threadsBefore[name]) / 1e3 / n;
        if (used >= 0.1) threads += " " + name + " " + std::to_string(used).substr(0, 5) + " us;";
      }
      std::printf(
          "round %d: %.1f ms (first file in place after %.1f ms), window %.6f .. %.6f; per "
          "segment: CPU %.1f us (%.1f us in the "
          "kernel; by thread:%s), context switches %.2f voluntary %.2f involuntary, read calls "
          "%.2f, write calls %.2f; %s\n",
          round, elapsed * 1000, firstFileSeconds * 1000, from, to, spent.cpuSeconds * 1e6 / n,
          spent.systemSeconds * 1e6 / n, threads.c_str(), spent.voluntarySwitches / n,
          spent.involuntarySwitches / n, spent.readCalls / n, spent.writeCalls / n,
          compareWithServed(folder, served, segments).c_str());
    }
    fs::remove_all(root);
    return 0;
  }

  // A lecture's rounds spread widely on a shared host (one round of either side can take twice
  // another's time), so the lecture gets more rounds than the large file, whose rounds agree.
  bench::Harness lectureHarness("download", 11);
  bench::Harness harness("download");
  char name[96];
  std::snprintf(name, sizeof name, "lecture of %d x %d KiB segments", options.segments,
                options.segmentKiB);
  // The lecture of large segments at curl's cost in time and in CPU per segment; the one of
  // small segments, where each file's fixed cost weighs most, within 1.3x of curl's time.
  lectureHarness.compare(
      {name, "ms", "DownloadManager", "curl, one run", {"<=", 1.15}, "", {"<=", 1.2}},
      [&] {
        std::string folder = freshHome();
        ServerProcess server(root);
        Spent before = Spent::now();
        double elapsed = oursLecture(server.base()) * 1000;
        double cpuPerSegment = Spent::now().since(before).cpuSeconds * 1e6 / options.segments;
        return bench::Outcome{elapsed, compareWithServed(folder, served, segments), cpuPerSegment};
      },
      [&] { return curlRound("/segments.curl", served, segments); });
  std::snprintf(name, sizeof name, "lecture of %d x %d KiB segments", options.manySegments,
                options.manySegmentKiB);
  lectureHarness.compare(
      {name, "ms", "DownloadManager", "curl, one run", {"<=", 1.3}, ""},
      [&] {
        std::string folder = freshHome();
        ServerProcess server(root);
        Spent before = Spent::now();
        double elapsed = oursLecture(server.base(), "many") * 1000;
        double cpuPerSegment = Spent::now().since(before).cpuSeconds * 1e6 / options.manySegments;
        return bench::Outcome{elapsed, compareWithServed(folder, manyServed, manySegments),
                              cpuPerSegment};
      },
      [&] { return curlRound("/many.curl", manyServed, manySegments); });
  std::snprintf(name, sizeof name, "one file of %d MiB", options.largeMiB);
  harness.compare(
      {name, "ms", "SIDownloadManager", "curl, one run", {"<=", 1.0}, ""},
      [&] {
        std::string folder = freshHome();
        ServerProcess server(root);
        double elapsed = oursLarge(server.base()) * 1000;
        auto outcome =
            bench::Outcome{elapsed, compareWithServed(folder, root + "/lectures", {"large.bin"})};
        fs::remove_all(folder);
        return outcome;
      },
      [&] { return curlRound("/large.curl", root + "/lectures", {"large.bin"}); });
  std::printf("peak memory of this process (ours runs in it): %ld MiB\n", peakMiB());
  fs::remove_all(root);
  return std::max(lectureHarness.exitCode(), harness.exitCode());
}
