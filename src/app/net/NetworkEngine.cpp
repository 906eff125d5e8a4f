#include "net/NetworkEngine.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <vector>

#include "dao/ReClassDao.h"
#include "dao/StudyLogDao.h"
#include "model/IntegerId.h"
#include "net/ServerConfig.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLError.h"
#include "studytime/StudyMinutes.h"
#include "studytime/UploadGrace.h"
#include "studytime/WaitingSettlement.h"

// A server may still be processing an upload when its client gives up; the grace must outlast
// the client's wait and as much again.
static_assert(UploadGrace::kGraceSeconds >= 2 * HttpOperation::kRequestTimeout);

namespace {

// One upload at a time in the whole process: two uploads would both take the same seconds back.
std::atomic<bool> uploadInFlight{false};

// Main thread only: whether the launch's look at batches in doubt runs, and the syncs asked for
// meanwhile, which start when it ends (a learner who syncs at once after opening the
// application is not told the network failed).
bool lookRunning = false;
std::vector<std::function<void()>>& syncsAfterLook() {
  static auto* waiting = new std::vector<std::function<void()>>();
  return *waiting;
}

std::string plainText(const std::optional<nlohmann::json>& answer, const char* key) {
  if (!answer) return "(null)";
  const nlohmann::json* value = platform::Json::member(*answer, key);
  if (!value) return "(null)";
  auto text = platform::Json::stringValue(*value);
  return text ? *text : "(null)";
}

// The user id of a login answer as decimal text, or "(null)". Only a JSON integer or a text that
// is wholly one, within `int`, names a user: `true`, "12abc", " 12" or "12,5" would otherwise log
// the learner in as someone else (user 1 or 12), and the comma of "12,5" would end the id early
// in the "<userId>,<mCodeFlag>" text.
std::string userIdText(const std::optional<nlohmann::json>& answer) {
  const nlohmann::json* value = answer ? platform::Json::member(*answer, "userId") : nullptr;
  const auto id = value ? IntegerId::fromJson(*value) : std::nullopt;
  return id ? std::to_string(*id) : "(null)";
}

const std::string& textOf(const platform::Dictionary& row, const std::string& key) {
  static const std::string empty;
  const platform::Value* value = platform::find(row, key);
  return value && value->asText() ? *value->asText() : empty;
}

platform::Error studyTimeNotWritten() {
  return platform::Error::withDescription(
      NetworkEngine::kErrorDomain, NetworkEngine::kStudyTimeNotWritten,
      "The study time could not be recorded on the device; no study log is sent until it is");
}

platform::Error engineError(int code, const char* description) {
  return platform::Error::withDescription(NetworkEngine::kErrorDomain, code, description);
}

// Lectures of an earlier batch are still in doubt: their seconds wait for a later tree.
platform::Error lecturesInDoubt() {
  return platform::Error::withDescription(
      NetworkEngine::kErrorDomain, NetworkEngine::kUploadInDoubt,
      "The server's course tree does not tell yet whether an earlier study-log upload was "
      "credited; its lectures wait");
}

platform::Error notACourseAnswer() {
  return platform::Error::withDescription(platform::kURLErrorDomain,
                                          platform::kURLErrorBadServerResponse,
                                          "The course answer holds no whole \"courses\" list");
}

platform::Error notALoginAnswer() {
  return platform::Error::withDescription(platform::kURLErrorDomain,
                                          platform::kURLErrorBadServerResponse,
                                          "The login answer is not the course API's");
}

platform::Error notARegionAnswer() {
  return platform::Error::withDescription(platform::kURLErrorDomain,
                                          platform::kURLErrorBadServerResponse,
                                          "The region answer holds regions without code or name");
}

// A region answer without an "areas" list is read as no regions (the screen keeps the stored
// ones); one with a list must have every region whole.
bool areasAreWhole(const std::string& text) {
  auto answer = platform::Json::parse(text);
  const nlohmann::json* areas = answer ? platform::Json::arrayValue(*answer, "areas") : nullptr;
  return !areas || Area::isWhole(*areas);
}

}  // namespace

std::shared_ptr<NetworkEngine> NetworkEngine::initWithDefaultSettings() {
  return create(ServerConfig::apiHost() + "/api");
}

NetworkEngine::NetworkEngine(const std::string& hostName)
    : HttpEngine(hostName), _dbService(std::make_shared<DBService>()) {}

HttpOperation::Ptr NetworkEngine::enqueueOrFail(const HttpOperation::Ptr& operation,
                                                const std::string& url,
                                                const ErrorHandler& errorHandler) {
  if (!operation) {
    if (errorHandler) errorHandler(platform::urlError(platform::kURLErrorBadURL, url));
    return nullptr;
  }
  enqueueOperation(operation);
  return operation;
}

std::string NetworkEngine::loginText(const std::optional<nlohmann::json>& answer) {
  return userIdText(answer) + "," + plainText(answer, "mCodeFlag");
}

std::optional<std::int64_t> NetworkEngine::wholeInteger(std::string_view text) {
  return IntegerId::fromText(text);
}

platform::Dictionary NetworkEngine::feedbackResult(const std::optional<nlohmann::json>& answer) {
  platform::Dictionary result;
  const nlohmann::json* code = answer ? platform::Json::member(*answer, "resultCode") : nullptr;
  if (!code || code->is_null()) return result;
  // A value the JSON reader refuses to take over (nested too deep) reads as null: no result.
  platform::Value value = platform::Json::toValue(*code);
  if (!value.isNull()) result["resultCode"] = std::move(value);
  return result;
}

HttpOperation::Ptr NetworkEngine::login(const platform::Dictionary& params,
                                        TextHandler completionHandler, ErrorHandler errorHandler) {
  platform::assertMainThread("NetworkEngine::login");
  auto operation = operationWithPath("getRetrainUserId.html", params, "POST");
  if (operation) {
    operation->addCompletionHandler(
        [completionHandler, errorHandler](const HttpOperation::Ptr& done) {
          done->responseJSONWithCompletionHandler(
              [completionHandler, errorHandler](const std::optional<nlohmann::json>& answer) {
                // A page that is not the API's answer (a Wi-Fi portal's login page, a
                // gateway's text) says nothing of the learner's name and password.
                if (!answer || !answer->is_object()) {
                  if (errorHandler) errorHandler(notALoginAnswer());
                  return;
                }
                if (completionHandler) completionHandler(loginText(answer));
              });
        },
        [errorHandler](const HttpOperation::Ptr&, const platform::Error& error) {
          if (errorHandler) errorHandler(error);
        });
  }
  return enqueueOrFail(operation, "getRetrainUserId.html", errorHandler);
}

HttpOperation::Ptr NetworkEngine::getAllAreas(AreasHandler completionHandler,
                                              ErrorHandler errorHandler) {
  platform::assertMainThread("NetworkEngine::getAllAreas");
  auto operation = operationWithPath("getRetrainAreas.html");
  if (operation) {
    std::weak_ptr<DBService> store = _dbService;
    operation->addCompletionHandler(
        [completionHandler, errorHandler, store](const HttpOperation::Ptr& done) {
          const std::string text = done->responseString().value_or("");
          // Regions without their code or name would be stored in place of the ones that
          // lead to the offline login: such an answer is a failed fetch.
          if (!areasAreWhole(text)) {
            if (errorHandler) errorHandler(notARegionAnswer());
            return;
          }
          // The decoding delivers later, so the caller has its list before the store changes.
          done->responseJSONWithCompletionHandler(
              [store](const std::optional<nlohmann::json>& answer) {
                auto service = store.lock();
                if (service && answer) service->refreshArea(answer);
              });
          if (completionHandler) completionHandler(Area::jsonToObject(text));
        },
        [errorHandler](const HttpOperation::Ptr&, const platform::Error& error) {
          if (errorHandler) errorHandler(error);
        });
  }
  return enqueueOrFail(operation, "getRetrainAreas.html", errorHandler);
}

HttpOperation::Ptr NetworkEngine::getRetrainCourseDatas(const std::string& userId,
                                                        CoursesHandler completionHandler,
                                                        ErrorHandler errorHandler) {
  platform::assertMainThread("NetworkEngine::getRetrainCourseDatas");
  auto operation =
      operationWithPath("getRetrainCourseDatas.html", platform::Dictionary{{"userId", userId}});
  if (operation) {
    operation->addCompletionHandler(
        [completionHandler, errorHandler](const HttpOperation::Ptr& done) {
          done->responseJSONWithCompletionHandler(
              [completionHandler, errorHandler](const std::optional<nlohmann::json>& answer) {
                const nlohmann::json* courses =
                    answer ? platform::Json::arrayValue(*answer, "courses") : nullptr;
                // A page that is not the course answer (a portal's login page, a server's
                // error text sent as 200) says nothing about the learner's courses: taken as
                // an empty list, the callers would replace the stored tree with it. Entries
                // without their ids would replace it with courses that lead nowhere.
                if (!courses || !Course::isWhole(*courses)) {
                  if (errorHandler) errorHandler(notACourseAnswer());
                  return;
                }
                if (completionHandler) completionHandler(Course::jsonToObject(courses));
              });
        },
        [errorHandler](const HttpOperation::Ptr&, const platform::Error& error) {
          if (errorHandler) errorHandler(error);
        });
  }
  return enqueueOrFail(operation, "getRetrainCourseDatas.html", errorHandler);
}

int NetworkEngine::listenedMinutes(const std::string& listenedPos) {
  return StudyMinutes::forSeconds(listenedPos);
}

nlohmann::json NetworkEngine::uploadDocument(
    const std::string& userId, const std::map<std::string, std::vector<platform::Dictionary>>& rows,
    const std::map<std::int64_t, std::string>& types) {
  nlohmann::json logs = nlohmann::json::array();
  for (const auto& [year, yearRows] : rows) {
    nlohmann::json cws = nlohmann::json::array();
    for (const auto& row : yearRows) {
      std::int64_t cwId = platform::leadingInteger(textOf(row, "cwid"));
      auto type = types.find(cwId);
      cws.push_back({{"id", cwId},
                     {"createdTime", textOf(row, "createdTime")},
                     {"lastUpdateTime", textOf(row, "lastUpdateTime")},
                     {"listenedMinutes", listenedMinutes(textOf(row, "listenedPos"))},
                     {"type", type == types.end() ? 0 : platform::leadingInteger(type->second)}});
    }
    logs.push_back({{"year", platform::leadingInteger(year)}, {"cws", std::move(cws)}});
  }
  return {{"userId", platform::leadingInteger(userId)}, {"logs", std::move(logs)}};
}

// One sync: its learner, the tree its batches are marked with, and what became of them so far.
struct NetworkEngine::SyncRun {
  std::string userId;
  platform::Value user;
  model::List<Course> tree;
  OptionalTextHandler completionHandler;
  ErrorHandler errorHandler;
  // The lectures pending when the sync began (absent until its first batch is marked): the
  // sync sends them and no other.
  std::optional<std::set<StudyBatch::Lecture>> pending;
  // The lectures sent (or refused as too long) in this sync: not marked again by it.
  std::set<StudyBatch::Lecture> done;
  // The most lectures one upload carries; halved when a server refuses one of several as too
  // long, a server whose bound is below ours.
  std::size_t lecturesPerUpload = std::numeric_limits<std::size_t>::max();
  // The lectures pending besides the upload in flight.
  std::set<StudyBatch::Lecture> notSent;
  // The lectures pending when the sync began that it leaves on the device, unsent or refused.
  std::set<StudyBatch::Lecture> kept;
  std::optional<std::string> lastAnswer;
  // What ended the sync before everything was sent.
  std::optional<platform::Error> failure;
  StudySyncReport report;
};

HttpOperation::Ptr NetworkEngine::syncStudyLog(const std::string& userId,
                                               OptionalTextHandler completionHandler,
                                               ErrorHandler errorHandler) {
  platform::assertMainThread("NetworkEngine::syncStudyLog");
  if (lookRunning) {
    std::weak_ptr<NetworkEngine> weak = std::static_pointer_cast<NetworkEngine>(shared_from_this());
    syncsAfterLook().push_back([weak, userId, completionHandler, errorHandler] {
      if (auto engine = weak.lock()) engine->syncStudyLog(userId, completionHandler, errorHandler);
    });
    return nullptr;
  }
  // Until a waiting settlement is written, its rows hold seconds the server credited.
  if (!WaitingSettlement::shared().write()) {
    if (errorHandler) errorHandler(studyTimeNotWritten());
    return nullptr;
  }
  const platform::Value user(platform::leadingInteger(userId));
  if (!StudyLogDao().hasRowsToSettleOrSend(user)) {
    syncReport_ = StudySyncReport{};
    if (completionHandler) completionHandler(std::nullopt);
    return nullptr;
  }
  if (uploadInFlight.exchange(true)) {
    if (errorHandler)
      errorHandler(engineError(kUploadInProgress, "A study-log upload is already running"));
    return nullptr;
  }
  syncReport_ = StudySyncReport{};
  _types = ReClassDao().getAllCwType();
  auto run = std::make_shared<SyncRun>();
  run->userId = userId;
  run->user = user;
  run->completionHandler = std::move(completionHandler);
  run->errorHandler = std::move(errorHandler);
  // The tree first: it decides a batch left in doubt, and its minutes, recorded in the rows,
  // let the next one decide this batch if its answer is lost.
  std::weak_ptr<NetworkEngine> weak = std::static_pointer_cast<NetworkEngine>(shared_from_this());
  // Taken before the request leaves: the tree shows the server as it is at this instant or later.
  const UploadGrace::Instant fetched = UploadGrace::now();
  auto treeFetch = getRetrainCourseDatas(
      userId,
      [weak, run, fetched](const model::List<Course>& tree) {
        auto engine = weak.lock();
        if (!engine) {
          uploadInFlight = false;
          return;
        }
        run->tree = tree;
        engine->startSync(run, fetched);
      },
      [run](const platform::Error& error) {
        uploadInFlight = false;
        if (run->errorHandler) run->errorHandler(error);
      });
  if (!treeFetch) uploadInFlight = false;
  return treeFetch;
}

void NetworkEngine::startSync(const std::shared_ptr<SyncRun>& run,
                              const UploadGrace::Instant& fetched) {
  auto fail = [&run](const platform::Error& error) {
    uploadInFlight = false;
    if (run->errorHandler) run->errorHandler(error);
  };
  if (run->tree.empty())
    return fail(engineError(kCourseTreeUnreadable, "The course tree holds no course"));
  // A batch in doubt is never simply sent again: what the tree shows credited is settled, what
  // a late enough tree shows not credited joins the new batch, and a lecture whose fate cannot
  // be told yet holds its own seconds back, and nothing else.
  if (!StudyBatch::marked(run->user).resolve(run->tree, fetched))
    return fail(studyTimeNotWritten());
  sendNext(run);
}

void NetworkEngine::sendNext(const std::shared_ptr<SyncRun>& run) {
  std::function<bool(const StudyBatch::Lecture&)> takes;
  if (run->pending) {
    takes = [&run](const StudyBatch::Lecture& lecture) {
      return run->pending->count(lecture) && !run->done.count(lecture);
    };
  }
  std::optional<StudyBatch> batch =
      StudyBatch::mark(run->user, run->tree, UploadGrace::now(), takes);
  if (!batch) {
    run->failure = studyTimeNotWritten();
    return finishSync(*run);
  }
  if (batch->empty()) return finishSync(*run);
  if (!run->pending) {
    const auto lectures = batch->lectures();
    run->pending.emplace(lectures.begin(), lectures.end());
  }
  StudyBatch piece = *batch;
  auto operation = fitUpload(*run, *batch, piece);
  if (!operation) {
    // No upload could be formed: fitUpload released the whole batch and counted it as not sent.
    run->kept.insert(run->notSent.begin(), run->notSent.end());
    run->failure = platform::urlError(platform::kURLErrorBadURL, "acceptRetrainStudyLog.html");
    return finishSync(*run);
  }
  std::weak_ptr<NetworkEngine> weak = std::static_pointer_cast<NetworkEngine>(shared_from_this());
  auto answered = [weak, run, piece](UploadOutcome outcome, const HttpOperation::Ptr& done) {
    // The connection is gone: from now on the server may still credit the batch, but no longer
    // because this process is waiting for it. The rows keep the instant, for a later run.
    if (outcome == UploadOutcome::kInDoubt) {
      UploadGrace::shared().uploadEndedInDoubt();
      piece.endedInDoubt(UploadGrace::now());
    }
    if (auto engine = weak.lock()) {
      engine->uploadAnswered(run, outcome, piece, done);
    } else {
      uploadInFlight = false;
    }
  };
  operation->addCompletionHandler(
      [answered](const HttpOperation::Ptr& done) {
        answered(UploadAnswer::read(done->HTTPStatusCode(), done->responseString()), done);
      },
      [answered](const HttpOperation::Ptr& done, const platform::Error& error) {
        // A status is the error's code; a transfer that ended without a whole answer (cut,
        // timed out) has a negative one, whatever part of an answer came.
        const bool withStatus = error.domain() == platform::kURLErrorDomain && error.code() > 0;
        answered(UploadAnswer::readFailure(withStatus ? error.code() : 0), done);
      });
  enqueueOperation(operation);
}

HttpOperation::Ptr NetworkEngine::fitUpload(SyncRun& run, const StudyBatch& batch,
                                            StudyBatch& piece) {
  const auto lectures = batch.lectures();
  const std::size_t most = std::min(lectures.size(), run.lecturesPerUpload);
  HttpOperation::Ptr fitting;
  std::set<StudyBatch::Lecture> taken;
  for (std::size_t count = 1; count <= most; ++count) {
    std::set<StudyBatch::Lecture> trial(lectures.begin(), lectures.begin() + count);
    const StudyBatch part = batch.only(trial);
    std::string document = uploadDocument(run.userId, part.uploadRows(), _types).dump(2);
    auto operation = operationWithPath("acceptRetrainStudyLog.html",
                                       platform::Dictionary{{"studyLogs", document}});
    // One lecture goes whatever its length: the server may take it, and if not it is told.
    if (!operation || (count > 1 && operation->url().size() > kMaxUploadURLBytes)) break;
    fitting = operation;
    taken = std::move(trial);
    piece = part;
    if (operation->url().size() >= kMaxUploadURLBytes) break;
  }
  // What does not go now waits unmarked for the next upload of this sync, or of a later one.
  std::set<StudyBatch::Lecture> rest;
  for (const auto& lecture : lectures)
    if (!taken.count(lecture)) rest.insert(lecture);
  const StudyBatch left = batch.only(rest);
  left.release();
  run.notSent = std::move(rest);
  return fitting;
}

void NetworkEngine::uploadAnswered(const std::shared_ptr<SyncRun>& run, UploadOutcome outcome,
                                   const StudyBatch& piece, const HttpOperation::Ptr& done) {
  const auto lectures = piece.lectures();
  switch (outcome) {
    case UploadOutcome::kAccepted:
      minutesAccepted_ += piece.totalMinutes();
      run->report.minutesAccepted += piece.totalMinutes();
      // Settled now, before anyone can read the seconds' absence from the device.
      if (!piece.settle()) {
        WaitingSettlement::shared().keep(piece);
        run->kept.insert(run->notSent.begin(), run->notSent.end());
        run->failure = studyTimeNotWritten();
        return finishSync(*run);
      }
      run->done.insert(lectures.begin(), lectures.end());
      run->lastAnswer = done->responseString();
      return sendNext(run);
    case UploadOutcome::kTooLong:
      piece.release();
      if (lectures.size() > 1) {
        run->lecturesPerUpload = lectures.size() / 2;
      } else {
        // Nothing shorter can carry this lecture: it stays on the device, and the others go.
        ++run->report.lecturesTooLong;
        run->done.insert(lectures.begin(), lectures.end());
      }
      return sendNext(run);
    case UploadOutcome::kRefused:
      // Nothing credited; a release that cannot be written leaves the batch in doubt, which
      // the next tree resolves the same way.
      piece.release();
      run->kept.insert(lectures.begin(), lectures.end());
      run->kept.insert(run->notSent.begin(), run->notSent.end());
      run->failure = done->error()
                         ? *done->error()
                         : engineError(kUploadRefused, "The server refused the study-log upload");
      return finishSync(*run);
    case UploadOutcome::kInDoubt:
      run->kept.insert(run->notSent.begin(), run->notSent.end());
      run->failure = done->error() ? *done->error()
                                   : engineError(kUploadInDoubt,
                                                 "The study-log upload's answer cannot be read");
      return finishSync(*run);
  }
}

void NetworkEngine::finishSync(SyncRun& run) {
  uploadInFlight = false;
  // Whatever is marked now waits for a later tree: this sync's upload in doubt, or an earlier.
  const StudyBatch marked = StudyBatch::marked(run.user);
  // The seconds heard since on a lecture of theirs wait behind them, and are told with them, in
  // the unsent total's own measure (the seconds over sixty, truncated), so the lines add up to
  // the total shown beside them at every remainder.
  const std::int64_t waiting = marked.secondsWaiting(&run.tree);
  const std::int64_t inDoubt = marked.secondsWaiting(nullptr);
  run.report.minutesInDoubt = waiting / 60;
  run.report.minutesOutsideTree = inDoubt / 60 - waiting / 60;
  // What stays on the device is told in the same measure, after the lines above: a release
  // that could not be written left its lectures marked, counted there already.
  std::vector<StudyBatch::Lecture> kept;
  const auto markedLectures = marked.lectures();
  for (const auto& lecture : run.kept) {
    if (std::find(markedLectures.begin(), markedLectures.end(), lecture) == markedLectures.end())
      kept.push_back(lecture);
  }
  const std::int64_t keptSeconds = StudyBatch::secondsOnDevice(run.user, kept);
  run.report.minutesKept = (inDoubt + keptSeconds) / 60 - inDoubt / 60;
  syncReport_ = run.report;
  if (!run.failure && !marked.empty()) run.failure = lecturesInDoubt();
  if (!run.failure && run.report.lecturesTooLong > 0) {
    run.failure =
        engineError(kUploadTooLong, "The server refused a lecture's study-log upload as too long");
  }
  if (run.failure) {
    if (run.errorHandler) run.errorHandler(*run.failure);
    return;
  }
  if (run.completionHandler) run.completionHandler(run.lastAnswer);
}

void NetworkEngine::resolveMarkedBatches(std::function<void()> finished) {
  platform::assertMainThread("NetworkEngine::resolveMarkedBatches");
  const auto learners = StudyBatch::learnersWithMarkedRows();
  // A sync under way resolves the batch itself, before it marks its own.
  if (learners.empty() || uploadInFlight.exchange(true)) {
    if (finished) finished();
    return;
  }
  lookRunning = true;
  auto left = std::make_shared<std::size_t>(learners.size());
  auto oneDone = [left, finished]() {
    if (--*left > 0) return;
    uploadInFlight = false;
    lookRunning = false;
    if (finished) finished();
    auto waiting = std::move(syncsAfterLook());
    syncsAfterLook().clear();
    for (const auto& sync : waiting) sync();
  };
  for (const auto& learner : learners) {
    const UploadGrace::Instant fetched = UploadGrace::now();
    auto fetch = getRetrainCourseDatas(
        std::to_string(learner.integerValue()),
        [learner, fetched, oneDone](const model::List<Course>& tree) {
          if (!tree.empty()) StudyBatch::marked(learner).resolve(tree, fetched);
          oneDone();
        },
        [oneDone](const platform::Error&) { oneDone(); });
    if (!fetch) continue;  // its error handler already counted it
  }
}

HttpOperation::Ptr NetworkEngine::getM3u8(const std::string& url,
                                          OptionalTextHandler completionHandler,
                                          ErrorHandler errorHandler) {
  platform::assertMainThread("NetworkEngine::getM3u8");
  auto operation = operationWithURLString(url);
  if (operation) {
    operation->addCompletionHandler(
        [completionHandler](const HttpOperation::Ptr& done) {
          if (completionHandler) completionHandler(done->responseString());
        },
        [errorHandler](const HttpOperation::Ptr&, const platform::Error& error) {
          if (errorHandler) errorHandler(error);
        });
  }
  return enqueueOrFail(operation, url, errorHandler);
}

HttpOperation::Ptr NetworkEngine::getMessage(const std::string& userId, const std::string& message,
                                             DictionaryHandler completionHandler,
                                             ErrorHandler errorHandler) {
  platform::assertMainThread("NetworkEngine::getMessage");
  nlohmann::json document = {{"userId", userId}, {"suggestion", message}};
  auto operation = operationWithPath(
      "saveRetrainServiceFeedback.html",
      platform::Dictionary{{"message", document.dump(2)}, {"moduletype", 30}}, "POST");
  if (operation) {
    operation->addCompletionHandler(
        [completionHandler](const HttpOperation::Ptr& done) {
          done->responseJSONWithCompletionHandler(
              [completionHandler](const std::optional<nlohmann::json>& answer) {
                if (completionHandler) completionHandler(feedbackResult(answer));
              });
        },
        [errorHandler](const HttpOperation::Ptr&, const platform::Error& error) {
          if (errorHandler) errorHandler(error);
        });
  }
  return enqueueOrFail(operation, "saveRetrainServiceFeedback.html", errorHandler);
}

std::string NetworkEngine::stringFormDict(const platform::Dictionary& dictionary) {
  std::string text;
  for (const auto& [key, value] : dictionary) {
    if (const platform::Dictionary* inner = value.asDictionary()) {
      text += "\n+++++" + key + ": " + stringFormDict(*inner);
    } else if (const platform::Array* list = value.asArray()) {
      text += "\n-----" + key + ":";
      for (const auto& element : *list) {
        const platform::Dictionary* entry = element.asDictionary();
        text += '\n';
        text += entry ? stringFormDict(*entry) : element.description();
      }
    } else {
      text += "\n******" + key + ": " + value.description();
    }
  }
  return text;
}

void NetworkEngine::compeleteHandler(const std::string& path, const HttpOperation::Ptr& operation,
                                     TextHandler completionHandler) {
  platform::assertMainThread("NetworkEngine::compeleteHandler");
  if (path == "getRetrainUserId.html" || !operation) return;
  operation->addCompletionHandler(
      [completionHandler](const HttpOperation::Ptr& done) {
        done->responseJSONWithCompletionHandler(
            [completionHandler](const std::optional<nlohmann::json>& answer) {
              if (completionHandler) completionHandler(loginText(answer));
            });
      },
      [](const HttpOperation::Ptr&, const platform::Error&) {});
}
