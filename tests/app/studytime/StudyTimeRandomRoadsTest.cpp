// Randomized roads of study time: a seeded generator draws roads of two learners and six
// lectures (seconds heard on one lecture or in a session of all of them, syncs under every fault
// the embedded course server can make, server errors of every 5xx status before and after the
// server's commit, request-line bounds in front of the server, process ends by kill at three
// instants through a child process, restarts at once or after a while, time passing), and after
// every step the invariant is read from the database and the server's ledger:
//   60 x minutes credited from this device + seconds kept on the device = seconds heard,
// for every learner and lecture, a batch in doubt that the server credited counting on both
// sides until it is settled; no rounding above 39 s per lecture; and no upload longer than the
// client's own bound reaches a gateway that takes no more. At the end every batch must be
// settled and the balance exact.
//
// `make test` runs two short fixed seeds. A longer run with any seed (README):
//   CHENGHENG_STUDY_ROADS_SEED=<n> CHENGHENG_STUDY_ROADS_CYCLES=<n> studytime_tests
//   --gtest_filter='StudyTimeRandomRoads.*'
// A failure prints its seed and the shortest road found that still fails.
//
// The server credits late only within the grace time (every step that lets time pass first lets
// the server finish what it took to process late): a server later than that is the rule's stated
// limit, not a fault, so a sound tree passes at every seed. Time
// also passes while an upload is in flight (its connection ends late, before or after the
// grace time counted from the send), so that the grace must count from the connection's end,
// in the run and after a restart.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "dao/StudyLogDao.h"
#include "fakeserver/FakeCourseServer.h"
#include "model/GlobalModel.h"
#include "net/NetworkEngine.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "studytime/StudyBatch.h"
#include "studytime/StudyMinutes.h"
#include "studytime/UploadGrace.h"
#include "studytime/WaitingSettlement.h"
#include "support/Files.h"
#include "support/FullDisk.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace {

using platform::Value;
using testsupport::runUntil;
using testsupport::runUntilWatching;

// A seed whose short road meets, among the other faults, a 503 after the server's commit, a
// session of every lecture synced behind a gateway at the client's bound, and a connection that
// ends after the grace time counted from the send followed by a restart: reading a 5xx as a
// refusal, sending a batch in one upload whatever its length, or keeping the send time instead
// of the connection's end for the next run each fail it.
constexpr std::uint64_t kFixedSeed = 23;
// A second seed, whose short road has a slow connection cut after the grace time counted from
// the send, followed at once by a sync in the same run (the server crediting the first upload
// later): a run that counts the grace from the send instead of the connection's end sends the
// batch again, and it is credited twice.
constexpr std::uint64_t kSecondFixedSeed = 65;
constexpr int kFixedCycles = 40;
constexpr int kYear = 2014;
constexpr int kClass = 301;
constexpr int kLearners[] = {31, 32};
// Enough lectures that a session of all of them makes an upload longer than a request line
// some gateways take: the sync must split it.
constexpr int kLectures[] = {9001, 9002, 9003, 9004, 9005, 9006};
constexpr const char* kUpload = "/api/acceptRetrainStudyLog.html";
constexpr const char* kTree = "/api/getRetrainCourseDatas.html";
constexpr const char* kChildHome = "CHENGHENG_ROADS_CHILD_HOME";
constexpr const char* kChildApi = "CHENGHENG_ROADS_CHILD_API";
constexpr const char* kChildLearner = "CHENGHENG_ROADS_CHILD_LEARNER";
// The device clock's date when the child starts (seconds since 1970): a process started again
// reads the same clock, not a clock months away.
constexpr const char* kChildDate = "CHENGHENG_ROADS_CHILD_DATE";
constexpr const char* kChildDone = "child-sync-ended";

// The learners' course list: one class of every lecture, each of a total no road reaches (the
// "reached the lecture's total" clause has roads of its own).
std::string courseList() {
  nlohmann::json cws = nlohmann::json::array();
  for (int lecture : kLectures)
    cws.push_back({{"cwId", lecture}, {"totalMinutes", 1000}, {"listenedMinutes", 0}});
  const nlohmann::json reclass = {{"reclassId", kClass},
                                  {"cwNum", cws.size()},
                                  {"cwTotalMinutes", 1000 * cws.size()},
                                  {"listenedMinutes", 0},
                                  {"cws", cws}};
  return nlohmann::json{{"courses", {{{"year", kYear}, {"reclasses", {reclass}}}}}}.dump();
}

enum class Kind { kHear, kSync, kKill, kRestart, kPassGrace, kServerCatchesUp, kServerMoves };
// What bounds the request line in front of the course API, from a step of kind kServerMoves on.
enum class Bound {
  kNone,
  kGateway,      // a gateway that takes the client's own bound and answers a longer line 400
  kTightServer,  // a server whose bound is below the client's, answering 414
  kCount
};
// A gateway's bound: the client's own (a request line is shorter than its URL).
constexpr std::size_t kGatewayBytes = NetworkEngine::kMaxUploadURLBytes;
// Two lectures' upload fits, three do not.
constexpr std::size_t kTightServerBytes = 1200;
// The statuses of server errors: each may come before the server's commit or after it.
constexpr int kServerErrors[] = {500, 502, 503, 504};
// Every fault the course server can put on a sync.
enum class Fault {
  kNone,
  kLoseAnswer,         // processed, the answer lost
  kLoginPage,          // a Wi-Fi login page answered 200
  kResultCodeZero,     // {"resultCode": 0}
  kErrorBeforeCommit,  // a 5xx before the server processed the upload
  kEmptyAnswer,        // 200 with nothing: in doubt, nothing credited
  kNoResultCode,       // 200 "{}": in doubt, nothing credited
  kProcessLate,        // the connection cut, the server credits later
  kTreeFails,          // the tree's fetch answers 500
  kTreeNotCourses,     // the tree answers JSON without "courses"
  kFullWhileMarking,   // the device is full when the batch is marked
  kFullAtSettlement,   // the device fills up while the answer is on its way
  kSlowConnection,     // the server holds the request while time passes, then the connection is
                       // cut and the server credits later
  kErrorAfterCommit,   // processed, then a 5xx (the server failing late, a gateway timing out)
  kCount
};
// Where a killed process is when the kill comes.
enum class KillPoint { kTreeHeld, kUploadNotProcessed, kAnswerHeld, kCount };

const char* faultName(Fault f) {
  static const char* names[] = {"none",
                                "lose answer",
                                "login page",
                                "resultCode 0",
                                "5xx before the commit",
                                "empty answer",
                                "no resultCode",
                                "processed late",
                                "tree fails",
                                "tree not courses",
                                "full while marking",
                                "full at settlement",
                                "slow connection",
                                "5xx after the commit"};
  return names[static_cast<int>(f)];
}
const char* boundName(Bound b) {
  static const char* names[] = {"no bound on the request line",
                                "a gateway taking the client's bound, 400 beyond it",
                                "a server taking 1200 bytes, 414 beyond"};
  return names[static_cast<int>(b)];
}
const char* killName(KillPoint k) {
  static const char* names[] = {"while the tree is held", "before the server processes",
                                "after the server processed"};
  return names[static_cast<int>(k)];
}

struct Step {
  Kind kind = Kind::kHear;
  int learner = 0;
  int lecture = 0;
  int seconds = 0;
  Fault fault = Fault::kNone;
  int status = 0;  // of a server error
  KillPoint killPoint = KillPoint::kTreeHeld;
  Bound bound = Bound::kNone;

  std::string text() const {
    std::ostringstream out;
    switch (kind) {
      case Kind::kHear:
        out << "learner " << learner << " hears " << seconds << " s of "
            << (lecture ? "lecture " + std::to_string(lecture) : std::string("every lecture"));
        break;
      case Kind::kSync:
        out << "learner " << learner << " syncs (" << faultName(fault);
        if (fault == Fault::kSlowConnection) out << ", cut " << seconds << " s after it went";
        if (status) out << ", " << status;
        out << ")";
        break;
      case Kind::kKill:
        out << "learner " << learner << " syncs and the process is killed " << killName(killPoint)
            << "; started again";
        break;
      case Kind::kRestart:
        out << "the application ends and starts again " << seconds << " s later";
        break;
      case Kind::kPassGrace:
        out << "the server finishes its work and the grace time passes";
        break;
      case Kind::kServerCatchesUp:
        out << "the server processes what it held back";
        break;
      case Kind::kServerMoves:
        out << "the course API is now behind " << boundName(bound);
        break;
    }
    return out.str();
  }
};

std::vector<Step> generate(std::uint64_t seed, int cycles) {
  std::mt19937_64 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  constexpr int kLectureCount = static_cast<int>(std::size(kLectures));
  std::vector<Step> road;
  for (int i = 0; i < cycles; ++i) {
    Step step;
    step.learner = kLearners[pick(2)];
    // One lecture, or a session of every lecture (an upload that needs splitting).
    step.lecture = pick(4) == 0 ? 0 : kLectures[pick(kLectureCount)];
    const int draw = pick(100);
    if (draw < 33) {
      step.kind = Kind::kHear;
      // The minutes rule's edges come often: under 21 s, 21 to 59 s, 90 s.
      static const int seconds[] = {10, 20, 21, 30, 45, 59, 60, 90, 120, 150};
      step.seconds = pick(3) == 0 ? 1 + pick(200) : seconds[pick(10)];
    } else if (draw < 70) {
      step.kind = Kind::kSync;
      step.fault = pick(3) == 0 ? Fault::kNone : static_cast<Fault>(pick(int(Fault::kCount)));
      // The connection ends before the grace has passed since the batch went out, or after.
      if (step.fault == Fault::kSlowConnection)
        step.seconds = pick(2) ? UploadGrace::kGraceSeconds + 30 : UploadGrace::kGraceSeconds / 2;
      if (step.fault == Fault::kErrorBeforeCommit || step.fault == Fault::kErrorAfterCommit)
        step.status = kServerErrors[pick(static_cast<int>(std::size(kServerErrors)))];
    } else if (draw < 78) {
      step.kind = Kind::kKill;
      step.killPoint = static_cast<KillPoint>(pick(int(KillPoint::kCount)));
    } else if (draw < 84) {
      step.kind = Kind::kRestart;
      // At once (the server may still be at work), soon, or after a while.
      static const int later[] = {0, 30, 600};
      step.seconds = later[pick(3)];
    } else if (draw < 91) {
      step.kind = Kind::kPassGrace;
    } else if (draw < 95) {
      step.kind = Kind::kServerCatchesUp;
    } else {
      step.kind = Kind::kServerMoves;
      step.bound = static_cast<Bound>(pick(int(Bound::kCount)));
    }
    road.push_back(step);
  }
  return road;
}

// One play of a road in a fresh home against a fresh server; every check answers a message
// instead of failing the test, so that a failing road can be played again shorter.
class RoadPlayer {
 public:
  RoadPlayer() {
    testsupport::FullDisk::install();
    server_.setCourseList(courseList());
    // Behind a gateway that takes no longer request line than the client's own bound, until a
    // step moves the server.
    bound(Bound::kGateway);
    server_.start();
    restart();
  }
  ~RoadPlayer() {
    server_.stop();
    WaitingSettlement::shared().clear();
    GlobalModel::sharedModel()->setCourses(std::nullopt);
  }

  // The first broken rule after step `n` of `road`, or nothing.
  std::optional<std::string> play(const std::vector<Step>& road) {
    for (std::size_t i = 0; i < road.size(); ++i) {
      if (auto broken = take(road[i])) return "step " + std::to_string(i + 1) + ": " + *broken;
      if (auto broken = check(false)) return "after step " + std::to_string(i + 1) + ": " + *broken;
    }
    if (auto broken = finish()) return "at the end: " + *broken;
    return std::nullopt;
  }

 private:
  struct SyncEnd {
    bool succeeded = false;
    std::int64_t code = 0;
  };

  void restart() {
    WaitingSettlement::shared().clear();
    UploadGrace::shared().newRun();
    GlobalModel::sharedModel()->setCourses(std::nullopt);
    engine_ = NetworkEngine::create(server_.apiHost() + "/api");
    bool done = false;
    engine_->resolveMarkedBatches([&] { done = true; });
    runUntil([&] { return done; });
  }

  void startSync(int learner, std::optional<SyncEnd>& end) {
    engine_->syncStudyLog(
        std::to_string(learner), [&end](const std::optional<std::string>&) { end = SyncEnd{true}; },
        [&end](const platform::Error& e) {
          end = SyncEnd{false, e.code()};
        });
  }
  std::optional<std::string> sync(int learner) {
    std::optional<SyncEnd> end;
    startSync(learner, end);
    if (!runUntil([&] { return end.has_value(); })) return "a sync never ended";
    return toldTheTruth(learner, *end);
  }
  // "同步成功" only when nothing of the learner is left in doubt.
  static std::optional<std::string> toldTheTruth(int learner, const SyncEnd& end) {
    if (end.succeeded && !StudyBatch::marked(Value(learner)).empty())
      return "a sync of learner " + std::to_string(learner) + " succeeded with rows in doubt";
    return std::nullopt;
  }

  void hear(const Step& step) {
    if (step.lecture) return hearLecture(step.learner, step.lecture, step.seconds);
    for (int lecture : kLectures) hearLecture(step.learner, lecture, step.seconds);
  }
  void hearLecture(int learner, int lecture, int seconds) {
    StudyLogDao studyLog;
    const Value user(learner), year(kYear), rc(kClass), cw(lecture);
    if (!studyLog.exists(user, year, rc, cw)) {
      studyLog.insert({{"userid", learner},
                       {"year", std::to_string(kYear)},
                       {"reclassid", kClass},
                       {"cwid", lecture},
                       {"createdTime", "2014-03-01 10:00:00"},
                       {"lastUpdateTime", "2014-03-01 10:00:00"},
                       {"listenedPos", std::to_string(seconds)}});
    } else {
      studyLog.update({{"userid", learner},
                       {"year", std::to_string(kYear)},
                       {"reclassid", kClass},
                       {"cwid", lecture},
                       {"logTime", seconds},
                       {"lastUpdateTime", "2014-03-01 10:01:00"}});
    }
    heard_[learner][lecture] += seconds;
  }

  std::optional<std::string> syncWith(const Step& step) {
    switch (step.fault) {
      case Fault::kNone:
        break;
      case Fault::kLoseAnswer:
        server_.loseAnswerAfterProcessing(kUpload);
        break;
      case Fault::kLoginPage:
        server_.answerNext(kUpload, 200, "<html><body>请登录</body></html>");
        break;
      case Fault::kResultCodeZero:
        server_.answerNext(kUpload, 200, R"({"resultCode": 0})");
        break;
      case Fault::kErrorBeforeCommit:
        server_.answerNext(kUpload, step.status, "<html>Server Error</html>");
        break;
      case Fault::kErrorAfterCommit:
        server_.answerAfterProcessing(kUpload, step.status, "<html>Server Error</html>");
        break;
      case Fault::kSlowConnection:
        return syncSlowly(step);
      case Fault::kEmptyAnswer:
        server_.answerNext(kUpload, 200, "");
        break;
      case Fault::kNoResultCode:
        server_.answerNext(kUpload, 200, "{}");
        break;
      case Fault::kProcessLate:
        server_.processLate(kUpload, std::chrono::hours(1));
        break;
      case Fault::kTreeFails:
        server_.answerNext(kTree, 500, "failure");
        break;
      case Fault::kTreeNotCourses:
        server_.answerNext(kTree, 200, "{}");
        break;
      case Fault::kFullWhileMarking: {
        testsupport::FullDisk full;
        return sync(step.learner);
      }
      case Fault::kFullAtSettlement:
        return syncFillingUp(step.learner);
      case Fault::kCount:
        break;
    }
    auto broken = sync(step.learner);
    clearFaults();
    return broken;
  }

  std::optional<std::string> syncFillingUp(int learner) {
    std::optional<SyncEnd> end;
    server_.holdAnswers(kUpload);
    startSync(learner, end);
    runUntilWatching([&] { return end.has_value() || server_.isHolding(kUpload); });
    std::optional<testsupport::FullDisk> full;
    if (!end) full.emplace();
    server_.releaseHolds();
    if (!runUntil([&] { return end.has_value(); })) return "a sync never ended";
    return toldTheTruth(learner, *end);
  }

  // The upload waits at the server, unprocessed, while `step.seconds` pass; then its
  // connection is cut and the server processes it later (a step that lets time pass).
  std::optional<std::string> syncSlowly(const Step& step) {
    std::optional<SyncEnd> end;
    server_.processLate(kUpload, std::chrono::hours(1), true);
    startSync(step.learner, end);
    runUntilWatching([&] { return end.has_value() || server_.isHolding(kUpload); });
    if (!end) letTimePass(step.seconds);
    server_.releaseHolds();
    clearFaults();
    if (!runUntil([&] { return end.has_value(); })) return "a sync never ended";
    return toldTheTruth(step.learner, *end);
  }

  // The server credits late only within the grace time after a connection died: before any
  // time passes it finishes what it took to process late, so that however many steps let time
  // pass, none reaches beyond the rule's stated limit. An upload it still holds unprocessed
  // (a slow connection that is still alive) stays held.
  void letTimePass(int seconds) {
    if (seconds <= 0) return;
    server_.processLateNow();
    clock_->advanceSeconds(seconds);
  }

  void bound(Bound bound) {
    bound_ = bound;
    if (bound_ == Bound::kGateway) server_.setRequestLineLimit(kGatewayBytes, 400);
    if (bound_ == Bound::kTightServer) server_.setRequestLineLimit(kTightServerBytes, 414);
    if (bound_ == Bound::kNone) server_.setRequestLineLimit(0);
    refusedBefore_ = server_.requestsTooLong();
  }

  // Faults a sync did not take (it sent nothing) are not left for a later one.
  void clearFaults() { server_.forgetPendingFaults(); }

  std::optional<std::string> killDuring(const Step& step) {
    const std::string done = home_.path() + "/" + kChildDone;
    std::remove(done.c_str());
    const char* held = kUpload;
    switch (step.killPoint) {
      case KillPoint::kTreeHeld:
        held = kTree;
        server_.holdAnswers(kTree);
        break;
      case KillPoint::kUploadNotProcessed:
        server_.processLate(kUpload, std::chrono::hours(1), true);
        break;
      case KillPoint::kAnswerHeld:
        server_.holdAnswers(kUpload);
        break;
      case KillPoint::kCount:
        break;
    }
    const pid_t child = studytimetest::spawnSelf(
        "StudyTimeRandomChild.SyncsUntilKilled",
        {std::string(kChildHome) + "=" + home_.path(),
         std::string(kChildApi) + "=" + server_.apiHost(),
         std::string(kChildLearner) + "=" + std::to_string(step.learner),
         std::string(kChildDate) + "=" + std::to_string(platform::toSeconds(clock_->now()))});
    if (child <= 0) return "the child could not be started";
    const std::size_t lateBefore = server_.lateWaiting();
    // The child may have nothing to send: its sync then ends without reaching the hold.
    runUntilWatching([&] { return server_.isHolding(held) || testsupport::exists(done); }, 60);
    const bool heldUnprocessed =
        step.killPoint == KillPoint::kUploadNotProcessed && server_.isHolding(held);
    kill(child, SIGKILL);
    const auto status = studytimetest::awaitChild(child);
    server_.releaseHolds();
    clearFaults();
    // An upload held unprocessed is in the server's list to process late once released, however
    // slowly its thread runs: the next step that lets time pass finds it there. Anything else
    // held has been let go.
    if (heldUnprocessed) {
      runUntilWatching([&] { return server_.lateWaiting() > lateBefore; }, 10);
    } else {
      runUntilWatching([&] { return !server_.isHolding(held); }, 10);
    }
    if (!status || !WIFSIGNALED(*status)) return "the child was not killed";
    restart();
    return std::nullopt;
  }

  std::optional<std::string> take(const Step& step) {
    switch (step.kind) {
      case Kind::kHear:
        hear(step);
        return std::nullopt;
      case Kind::kSync:
        return syncWith(step);
      case Kind::kKill:
        return killDuring(step);
      case Kind::kRestart:
        letTimePass(step.seconds);
        restart();
        return std::nullopt;
      case Kind::kPassGrace:
        letTimePass(UploadGrace::kGraceSeconds);
        return std::nullopt;
      case Kind::kServerCatchesUp:
        server_.processLateNow();
        return std::nullopt;
      case Kind::kServerMoves:
        bound(step.bound);
        return std::nullopt;
    }
    return std::nullopt;
  }

  // The invariant for every learner and lecture. With `final`, nothing may be in doubt. No upload
  // may be longer than a gateway that takes the client's own bound.
  std::optional<std::string> check(bool final) {
    if (bound_ == Bound::kGateway && server_.requestsTooLong() > refusedBefore_)
      return "an upload longer than the client's bound met a gateway that takes no more";
    for (int learner : kLearners) {
      std::map<std::int64_t, std::int64_t> kept, markedSeconds, markedMinutes;
      for (const auto& [year, rows] : StudyLogDao().getByUserId(Value(learner)))
        for (const auto& row : rows)
          kept[platform::find(row, "cwid")->integerValue()] +=
              platform::find(row, "listenedPos")->integerValue();
      const auto marked = StudyLogDao().getMarkedByUserId(Value(learner));
      if (final && !marked.empty())
        return "learner " + std::to_string(learner) + " has rows in doubt";
      for (const auto& row : marked) {
        const std::int64_t cw = platform::find(row, "cwid")->integerValue();
        const std::string seconds = *platform::find(row, "listenedPos")->asText();
        markedSeconds[cw] += platform::leadingInteger(seconds);
        markedMinutes[cw] += std::max(0, StudyMinutes::forSeconds(seconds));
      }
      for (int lecture : kLectures) {
        const std::int64_t heard = heard_[learner][lecture];
        const std::int64_t credited = 60 * server_.creditedMinutes(learner, lecture);
        const std::int64_t device = kept[lecture];
        const bool balanced = device + credited == heard;
        const bool creditedInDoubt =
            markedMinutes[lecture] > 0 && device + credited == heard + 60 * markedMinutes[lecture];
        std::ostringstream where;
        where << "learner " << learner << ", lecture " << lecture << ": heard " << heard
              << " s, device " << device << " s (" << markedSeconds[lecture]
              << " s marked), server " << credited << " s";
        if (!balanced && !creditedInDoubt) return where.str() + ": the seconds do not balance";
        if (device - markedSeconds[lecture] < -39) return where.str() + ": a debt above 39 s";
        if (balanced && credited > heard + 39) return where.str() + ": rounded up beyond 39 s";
      }
    }
    return std::nullopt;
  }

  // The server finishes, time passes, and every learner syncs until nothing is in doubt.
  std::optional<std::string> finish() {
    server_.processLateNow();
    restart();
    letTimePass(UploadGrace::kGraceSeconds);
    for (int round = 0; round < 3; ++round)
      for (int learner : kLearners)
        if (auto broken = sync(learner)) return broken;
    return check(true);
  }

  testsupport::TempHome home_;
  platform::ScopedManualClock clock_;
  fakeserver::FakeCourseServer server_;
  std::shared_ptr<NetworkEngine> engine_;
  std::map<int, std::map<int, std::int64_t>> heard_;
  Bound bound_ = Bound::kNone;
  // The requests refused for their length when the bound last changed.
  std::size_t refusedBefore_ = 0;
};

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The road without steps that are not needed for it to fail (one at a time, within a bound).
std::vector<Step> shorten(std::vector<Step> road) {
  int plays = 0;
  for (std::size_t i = road.size(); i-- > 0 && plays < 80;) {
    std::vector<Step> without = road;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    ++plays;
    if (RoadPlayer().play(without)) road = std::move(without);
  }
  return road;
}

std::string describe(const std::vector<Step>& road) {
  std::ostringstream out;
  for (std::size_t i = 0; i < road.size(); ++i)
    out << "  " << i + 1 << ". " << road[i].text() << "\n";
  return out.str();
}

// The child of the kill steps: the application syncing one learner until it is killed. It
// leaves a mark when its sync ends (it had nothing to send, or was not held).
TEST(StudyTimeRandomChild, SyncsUntilKilled) {
  const char* home = std::getenv(kChildHome);
  const char* api = std::getenv(kChildApi);
  const char* learner = std::getenv(kChildLearner);
  const char* date = std::getenv(kChildDate);
  if (!home || !api || !learner || !date) GTEST_SKIP() << "run by the randomized roads only";
  platform::Paths::setHome(home);
  platform::Clock::setShared(
      std::make_shared<platform::ManualClock>(platform::dateFromSeconds(std::atof(date))));
  auto engine = NetworkEngine::create(std::string(api) + "/api");
  const std::string done = std::string(home) + "/" + kChildDone;
  engine->syncStudyLog(
      learner, [done](const std::optional<std::string>&) { testsupport::writeFile(done, "1"); },
      [done](const platform::Error&) { testsupport::writeFile(done, "1"); });
  studytimetest::runUntilKilled();
}

void expectEverySecondCreditedOnce(std::uint64_t seed, int cycles) {
  const std::vector<Step> road = generate(seed, cycles);
  std::optional<std::string> broken = RoadPlayer().play(road);
  if (!broken) return;
  const std::vector<Step> shortest = shorten(road);
  ADD_FAILURE() << "seed " << seed << " (" << cycles << " cycles): " << *broken
                << "\nshortest failing road (" << shortest.size() << " steps; "
                << RoadPlayer().play(shortest).value_or("passes when played again") << "):\n"
                << describe(shortest);
}

// The seed of the environment, or both fixed seeds.
TEST(StudyTimeRandomRoads, EverySecondHeardIsCreditedOnce) {
  const int cycles =
      static_cast<int>(fromEnvironment("CHENGHENG_STUDY_ROADS_CYCLES", kFixedCycles));
  if (const std::uint64_t seed = fromEnvironment("CHENGHENG_STUDY_ROADS_SEED", 0))
    return expectEverySecondCreditedOnce(seed, cycles);
  for (std::uint64_t seed : {kFixedSeed, kSecondFixedSeed})
    expectEverySecondCreditedOnce(seed, cycles);
}

}  // namespace
