#pragma once
// RendererProcess: one run of the page renderer (`chengheng-renderer`, built beside the library)
// in a process of its own, under limits the kernel enforces, so that no page can crash, hold or
// grow the application. The renderer is started from a worker (posix_spawn: nothing of this
// multi-threaded process runs in the child before its own program), gets its address space and
// CPU time limited before it is handed the request (to the lower of `RendererLimits` and what it
// inherited, soft and hard alike), and must answer within a deadline of real
// time, after which it is killed: a page that holds the renderer holds nothing of ours. It gets
// only its socket and /dev/null as descriptors, and of the environment only what its libraries
// read.
//
// Promises:
// - `start` never blocks: the exchange with the child runs on a worker; the completion runs
//   once, on the main run loop, unless `cancel` came first (or the object ended).
// - `cancel` and the object's end kill the child at once (the worker reaps it); no child outlives
//   its object by more than that, and the process's exit kills every child still running (and a
//   child whose parent died is killed by the kernel).
// - A child that crashes, reaches a limit, passes the deadline or answers more than
//   `maxReplyBytes` fails; its answer is handed back only when it came whole, before the end of
//   its output and before the deadline.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

// What the renderer asks for; where the application already runs under a tighter limit (soft or
// hard), the renderer keeps that one.
struct RendererLimits {
  // The child's address space: a page that asks for more fails its allocations and ends.
  std::uint64_t addressSpaceBytes = std::uint64_t{512} << 20;
  // CPU time the child may use, in seconds (the kernel ends it beyond).
  int cpuSeconds = 5;
  // Real time from the start to the whole answer, after which the child is killed.
  double deadlineSeconds = 5;
};

class RendererProcess {
 public:
  struct Result {
    bool ok = false;
    Bytes reply;         // the child's whole answer when ok
    std::string reason;  // why it failed, for the log and the error's description
  };
  using Completion = std::function<void(Result result)>;

  // The request as parts sent one after another, each shared as it is (no copy is made).
  using Request = std::vector<std::shared_ptr<const Bytes>>;

  // Runs `program` (`rendererPath()` when empty).
  static std::unique_ptr<RendererProcess> start(const std::string& program, Request request,
                                                std::size_t maxReplyBytes,
                                                const RendererLimits& limits,
                                                Completion completion);
  ~RendererProcess();
  RendererProcess(const RendererProcess&) = delete;
  RendererProcess& operator=(const RendererProcess&) = delete;

  void cancel();
  // The child's process id once it runs, 0 before and after (tests send it signals).
  pid_t pid() const;
  // Children running now, in the whole process (tests check that none is left).
  static int liveChildren();
  // The renderer's path: beside this executable, else where the build put it; empty when
  // neither is there.
  static const std::string& rendererPath();

 private:
  struct Shared;
  explicit RendererProcess(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
