/*
 * Runs NetworkEngine against a local fake course server: each case starts the server, builds an
 * engine on its "/api" address, fires one or more requests and turns the main loop with runUntil
 * until a completion or error callback has run. The cases cover how login, course, region and
 * feedback answers are decoded, what a bad answer leaves in the stored regions, the rule that
 * turns listened seconds into minutes, and the study-log upload end to end. For the upload they
 * check the document sent, the seconds taken back off the rows for what the server credited, and
 * the refusal of a second upload while one is in flight. They also check what happens when an
 * accepted upload's settlement cannot be written. State shared across cases lives in singletons
 * (GlobalModel's courses and user id, WaitingSettlement), so the fixture resets it on both sides
 * of every case, and study-log rows are seeded through StudyLogDao as the player would write them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "dao/DBService.h"
#include "dao/ModelDao.h"
#include "dao/StudyLogDao.h"
#include "fakeserver/FakeCourseServer.h"
#include "model/GlobalModel.h"
#include "net/NetworkEngine.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/FakeReachabilitySource.h"
#include "platform/net/URLError.h"
#include "studytime/WaitingSettlement.h"
#include "support/FullDisk.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace {

using platform::Dictionary;
using platform::Value;
using testsupport::runUntil;
using testsupport::runUntilWatching;

// Fixture shared by every case below and extended by UnwrittenSettlementTest; rows it seeds always
// belong to user 7 and class 301, which is what secondsByLecture and the upload calls read back.
class NetworkEngineTest : public ::testing::Test {
 protected:
  // The server must be listening before the engine is made, because the engine's base address is
  // taken from server.apiHost(); a failed start ends the case before its body runs.
  void SetUp() override {
    // A fatal assertion here skips the case body, so no case ever runs against a server that did
    // not start.
    ASSERT_TRUE(server.start());
    engine = NetworkEngine::create(server.apiHost() + "/api");
    // The course tree in GlobalModel outlives a case, so it is cleared here; an upload reads
    // lecture types from it.
    GlobalModel::sharedModel()->setCourses(std::nullopt);
  }
  // Clearing WaitingSettlement keeps a settlement left unwritten by one case from being written,
  // and its seconds taken off, during the next case's upload.
  void TearDown() override {
    GlobalModel::sharedModel()->setCourses(std::nullopt);
    WaitingSettlement::shared().clear();
  }

  // Adds a study-log row of `seconds` for a lecture of user 7.
  void addRow(int year, int cwId, int seconds) {
    // listenedPos is given as an integer here but as a text in addSeconds; both are read back as
    // texts by secondsByLecture.
    StudyLogDao().insert({{"userid", 7},
                          {"year", year},
                          {"reclassid", 301},
                          {"cwid", cwId},
                          {"createdTime", "2014-03-01 10:00:00"},
                          {"lastUpdateTime", "2014-03-01 10:05:00"},
                          {"listenedPos", seconds}});
  }

  // Adds `seconds` to the row of a lecture of user 7, as the player does, at `time`.
  // A lecture whose row is marked for an upload gets a new row.
  void addSeconds(int year, int cwId, int seconds, const char* time) {
    // A fresh DAO per call; the existence check and the insert or update below go through the same
    // one.
    StudyLogDao studyLog;
    // The row is looked up by all four keys (user, year, class, lecture); a lecture of the same id
    // in another year or class counts as absent.
    if (!studyLog.exists(Value(7), Value(year), Value(301), Value(cwId))) {
      // With no row yet, the seconds become the starting position and `time` serves as both
      // creation and last-update time.
      studyLog.insert({{"userid", 7},
                       {"year", year},
                       {"reclassid", 301},
                       {"cwid", cwId},
                       {"createdTime", time},
                       {"lastUpdateTime", time},
                       {"listenedPos", std::to_string(seconds)}});
      // Returning here keeps the seconds from being counted twice, once by the insert and once by
      // the update below.
      return;
    }
    // The update is given "logTime", not "listenedPos"; the upload cases read the result as
    // seconds added onto the row, e.g. 130 s, 120 s credited, 10 s added in flight leaves "20".
    studyLog.update({{"userid", 7},
                     {"year", year},
                     {"reclassid", 301},
                     {"cwid", cwId},
                     {"logTime", seconds},
                     {"lastUpdateTime", time}});
  }

  // Lecture id to its listenedPos text for user 7, across all years; keyed by lecture id alone, so
  // a later row with the same id overwrites an earlier one, and debts show as negative texts such
  // as "-30".
  std::map<std::string, std::string> secondsByLecture() {
    std::map<std::string, std::string> seconds;
    // getByUserId groups the user's rows by year; each row is a dictionary whose "cwid" and
    // "listenedPos" are read as texts.
    for (const auto& [year, rows] : StudyLogDao().getByUserId(Value(7))) {
      for (const auto& row : rows)
        seconds[*platform::find(row, "cwid")->asText()] =
            *platform::find(row, "listenedPos")->asText();
    }
    return seconds;
  }

  // Members are built in this order and destroyed in reverse, so the engine, fake server and fake
  // reachability all go before the test home.
  testsupport::TempHome home;
  platform::ScopedFakeReachability reachability;
  fakeserver::FakeCourseServer server;
  // Made in SetUp rather than here, after the server has a host to give it.
  std::shared_ptr<NetworkEngine> engine;
};

// The fake server's default login answer reads back as "1234,1": the user id and the code flag
// joined by a comma.
TEST_F(NetworkEngineTest, LoginPostsTheFormAndAnswersUserIdAndCodeFlag) {
  std::optional<std::string> text;
  engine->login(
      {{"username", "zhang"},
       {"password", "5f4dcc3b"},
       {"mCode", "402719"},
       {"areaCode", "110000"}},
      [&](const std::string& t) { text = t; }, [](const platform::Error&) {});
  // runUntil turns the main loop until the completion has stored a text, or gives false when it
  // times out.
  ASSERT_TRUE(runUntil([&] { return text.has_value(); }));
  EXPECT_EQ(*text, "1234,1");
  auto logins = server.requestsTo("/api/getRetrainUserId.html");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].method, "POST");
  // The expected map is ordered by key, so the comparison does not depend on the order the form
  // was posted in.
  EXPECT_EQ(logins[0].formParams, (std::map<std::string, std::string>{{"areaCode", "110000"},
                                                                      {"mCode", "402719"},
                                                                      {"password", "5f4dcc3b"},
                                                                      {"username", "zhang"}}));
}

// A value the answer lacks or that is not a whole int prints as "(null)"; 2147483648 is one past
// INT_MAX and refused, while "-2147483648" is INT_MIN and taken.
TEST_F(NetworkEngineTest, LoginAnswersTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"userId\": 98765, \"mCodeFlag\": 0}", "98765,0"},
      {"{\"userId\": \"42\", \"mCodeFlag\": \"1\"}", "42,1"},
      {"{\"mCodeFlag\": 1}", "(null),1"},
      {"{\"userId\": 0}", "0,(null)"},
      // A user id is a JSON integer or a text that is wholly one, within int.
      {"{\"userId\": true, \"mCodeFlag\": 1}", "(null),1"},
      {"{\"userId\": \"12abc\"}", "(null),(null)"},
      {"{\"userId\": \" 12\"}", "(null),(null)"},
      {"{\"userId\": \"12,5\"}", "(null),(null)"},
      {"{\"userId\": 12.0}", "(null),(null)"},
      {"{\"userId\": 2147483648}", "(null),(null)"},
      {"{\"userId\": \"-2147483648\"}", "-2147483648,(null)"},
      {"{\"userId\": 18446744073709551615}", "(null),(null)"},
  };
  // Each row swaps the fake answer before a fresh login with an empty form, so every case is
  // decoded on its own.
  for (const auto& [body, expected] : cases) {
    server.setAnswer("/api/getRetrainUserId.html", 200, body);
    std::optional<std::string> text;
    engine->login(
        {}, [&](const std::string& t) { text = t; }, [](const platform::Error&) {});
    ASSERT_TRUE(runUntil([&] { return text.has_value(); })) << body;
    EXPECT_EQ(*text, expected) << body;
  }
}

TEST_F(NetworkEngineTest, ALoginAnswerThatIsNotAJSONObjectIsAFailedRequest) {
  // Plain text, HTML, an empty body, a JSON array and a JSON string all fail, because only a JSON
  // object counts as a login answer.
  for (const char* body : {"not json", "<html>portal</html>", "", "[1]", "\"42\""}) {
    server.setAnswer("/api/getRetrainUserId.html", 200, body);
    std::optional<platform::Error> error;
    engine->login(
        {}, [](const std::string& t) { ADD_FAILURE() << t; },
        [&](const platform::Error& e) { error = e; });
    // The completion adds a failure if called, so only the error path can end this wait
    // successfully.
    ASSERT_TRUE(runUntil([&] { return error.has_value(); })) << body;
    EXPECT_EQ(error->code(), platform::kURLErrorBadServerResponse) << body;
  }
}

// A 500 from the server reaches the error callback with the HTTP status as its code in the URL
// error domain, and the completion is never called.
TEST_F(NetworkEngineTest, FailuresReachTheErrorCallbackWithTheStatus) {
  server.failPath("/api/getRetrainCourseDatas.html", 500);
  std::optional<platform::Error> error;
  bool completed = false;
  engine->getRetrainCourseDatas(
      "7", [&](const model::List<Course>&) { completed = true; },
      [&](const platform::Error& e) { error = e; });
  ASSERT_TRUE(runUntil([&] { return error.has_value(); }));
  EXPECT_FALSE(completed);
  EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
  EXPECT_EQ(error->code(), 500);
}

// The default fake answer holds two courses, the first of year 2014, and the request is a GET
// carrying only the user id in its query.
TEST_F(NetworkEngineTest, CoursesComeFromTheAnswer) {
  std::optional<model::List<Course>> courses;
  engine->getRetrainCourseDatas(
      "7", [&](const model::List<Course>& c) { courses = c; }, [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return courses.has_value(); }));
  ASSERT_EQ(courses->size(), 2u);
  EXPECT_EQ((*courses)[0]->year(), 2014);
  auto requests = server.requestsTo("/api/getRetrainCourseDatas.html");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "userId=7");

  // An empty list that decodes is an answer: the learner has no courses.
  server.setAnswer("/api/getRetrainCourseDatas.html", 200, "{\"courses\": []}");
  courses.reset();
  engine->getRetrainCourseDatas(
      "7", [&](const model::List<Course>& c) { courses = c; }, [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return courses.has_value(); }));
  EXPECT_TRUE(courses->empty());
}

// Every body here lacks a course list that decodes whole, and each must fail with
// BadServerResponse rather than complete with a partial or empty list.
TEST_F(NetworkEngineTest, ACourseAnswerWithoutACourseListIsAFailedFetch) {
  for (const char* body :
       {"{\"nothing\": 1}", "<html><body>Sign in</body></html>", "", "{\"courses\": null}",
        "{\"courses\": {\"year\": 2014}}", "[{\"courses\": []}]", "{\"courses\": [}",
        // Entries that are not whole courses: built, they would be courses that lead nowhere.
        "{\"courses\": [null]}", "{\"courses\": [1, \"x\"]}", "{\"courses\": [{}]}",
        "{\"courses\": [{\"year\": 2014}, {\"reclasses\": []}]}",
        "{\"courses\": [{\"year\": [2014]}]}", "{\"courses\": [{\"year\": null}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassName\": \"a\"}]}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [7]}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassId\": 1, \"cws\": [{}]}]}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassId\": 1, \"cws\": "
        "[null]}]}]}",
        // Ids that are no integers, read as 0 or by their leading digits, and lists that are
        // not lists, read as none: the stored tree would lose courses or lectures.
        "{\"courses\": [{\"year\": \"abc\"}]}", "{\"courses\": [{\"year\": \"2014a\"}]}",
        "{\"courses\": [{\"year\": true}]}", "{\"courses\": [{\"year\": 2014.5}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassId\": \"abc\"}]}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassId\": \" 1\"}]}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassId\": 1, \"cws\": "
        "[{\"cwId\": \"abc\"}]}]}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": \"none\"}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": {\"reclassId\": 1}}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassId\": 1, \"cws\": \"x\"}]}]}",
        "{\"courses\": [{\"year\": 2014, \"reclasses\": [{\"reclassId\": 1, \"cws\": "
        "{\"cwId\": 3}}]}]}"}) {
    SCOPED_TRACE(body);
    server.setAnswer("/api/getRetrainCourseDatas.html", 200, body);
    std::optional<platform::Error> error;
    bool completed = false;
    engine->getRetrainCourseDatas(
        "7", [&](const model::List<Course>&) { completed = true; },
        [&](const platform::Error& e) { error = e; });
    // Waiting for either callback makes a fetch that wrongly completes fail the checks below
    // instead of timing out.
    ASSERT_TRUE(runUntil([&] { return error.has_value() || completed; }));
    EXPECT_FALSE(completed);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(error->code(), platform::kURLErrorBadServerResponse);
  }
}

// Ids given as texts that are wholly integers ("2014", "5", "-3") are taken, and a class or course
// whose list is null or left out still counts; the body gives three courses, the first with two
// classes.
TEST_F(NetworkEngineTest, IdsAsWholeTextsAndListsLeftOutOrNullAreACourseAnswer) {
  server.setAnswer("/api/getRetrainCourseDatas.html", 200,
                   "{\"courses\": [{\"year\": \"2014\", \"reclasses\": [{\"reclassId\": "
                   "\"5\", \"cws\": [{\"cwId\": \"-3\"}]}, {\"reclassId\": 6, \"cws\": null}]},"
                   " {\"year\": 2013, \"reclasses\": null}, {\"year\": 2012}]}");
  std::optional<model::List<Course>> courses;
  engine->getRetrainCourseDatas(
      "7", [&](const model::List<Course>& c) { courses = c; }, [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return courses.has_value(); }));
  ASSERT_EQ(courses->size(), 3u);
  EXPECT_EQ((*courses)[0]->year(), 2014);
  ASSERT_TRUE((*courses)[0]->reClasses());
  ASSERT_EQ((*courses)[0]->reClasses()->size(), 2u);
  const auto& first = (*(*courses)[0]->reClasses())[0];
  EXPECT_EQ(first->reClassId(), 5);
  ASSERT_TRUE(first->cws());
  ASSERT_EQ(first->cws()->size(), 1u);
  EXPECT_EQ((*first->cws())[0]->cwId(), -3);
}

// The completion is called before the answer is written to the device: at delivery the store still
// holds none of the three regions, and only later does it reach three.
TEST_F(NetworkEngineTest, RegionsReachTheCallerBeforeTheStoreIsRewritten) {
  std::optional<std::size_t> storedAtDelivery;
  std::optional<model::List<Area>> areas;
  engine->getAllAreas(
      [&](const model::List<Area>& list) {
        areas = list;
        // Read inside the completion, so it shows the store as it stood at the moment of delivery.
        storedAtDelivery = engine->dbService()->getAreaFromLocalDB().size();
      },
      [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return areas.has_value(); }));
  EXPECT_EQ(areas->size(), 3u);
  EXPECT_EQ(*storedAtDelivery, 0u);
  ASSERT_TRUE(runUntil([&] { return engine->dbService()->getAreaFromLocalDB().size() == 3; }));

  // An answer that does not decode gives no regions and leaves the stored ones.
  server.setAnswer("/api/getRetrainAreas.html", 200, "<html>maintenance</html>");
  areas.reset();
  auto operation = engine->getAllAreas([&](const model::List<Area>& list) { areas = list; },
                                       [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return areas.has_value(); }));
  EXPECT_TRUE(areas->empty());
  bool decoded = false;
  // The test waits on a JSON handler of its own on the same operation before reading the store, so
  // the store is read once the answer has been decoded.
  operation->responseJSONWithCompletionHandler(
      [&](const std::optional<nlohmann::json>&) { decoded = true; });
  ASSERT_TRUE(runUntil([&] { return decoded; }));
  EXPECT_EQ(engine->dbService()->getAreaFromLocalDB().size(), 3u);
}

// One good fetch first stores three regions; each bad body after it must fail and leave those
// three, every one still with a non-empty name.
TEST_F(NetworkEngineTest, RegionsWithoutCodeOrNameAreAFailedFetchThatKeepsTheStoredOnes) {
  std::optional<model::List<Area>> areas;
  engine->getAllAreas([&](const model::List<Area>& list) { areas = list; },
                      [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return areas.has_value(); }));
  ASSERT_TRUE(runUntil([&] { return engine->dbService()->getAreaFromLocalDB().size() == 3; }));
  // Refused: entries that are not objects, a name or code missing, blank or of the wrong type, a
  // code that is not wholly digits, and a non-leaf whose children are incomplete or null.
  for (const char* body : {
           R"({"areas": [null]})",
           R"({"areas": [1, 2]})",
           R"({"areas": [{}]})",
           R"({"areas": [{"areaCode": "110000"}]})",
           R"({"areas": [{"areaName": "北京"}]})",
           R"({"areas": [{"areaName": "", "areaCode": "110000"}]})",
           R"({"areas": [{"areaName": "  ", "areaCode": "110000"}]})",
           R"({"areas": [{"areaName": "北京", "areaCode": " "}]})",
           R"({"areas": [{"areaName": "北京", "areaCode": "abc"}]})",
           R"({"areas": [{"areaName": "北京", "areaCode": "110000x"}]})",
           R"({"areas": [{"areaName": "北京", "areaCode": true}]})",
           R"({"areas": [{"areaName": "北京", "areaCode": {"code": 1}}]})",
           R"({"areas": [{"areaName": "北京", "areaCode": "110000", "isLeaf": 0,
                          "children": [{"areaName": "海淀"}]}]})",
           R"({"areas": [{"areaName": "北京", "areaCode": "110000", "isLeaf": 0,
                          "children": [null]}]})",
       }) {
    SCOPED_TRACE(body);
    server.setAnswer("/api/getRetrainAreas.html", 200, body);
    areas.reset();
    std::optional<platform::Error> error;
    auto operation = engine->getAllAreas([&](const model::List<Area>& list) { areas = list; },
                                         [&](const platform::Error& e) { error = e; });
    // Waiting for either callback lets a body that wrongly decodes show up as areas having a value
    // rather than as a timeout.
    ASSERT_TRUE(runUntil([&] { return error.has_value() || areas.has_value(); }));
    EXPECT_FALSE(areas.has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(error->code(), platform::kURLErrorBadServerResponse);
    // Whatever would decode later, nothing of it reaches the store.
    bool decoded = false;
    operation->responseJSONWithCompletionHandler(
        [&](const std::optional<nlohmann::json>&) { decoded = true; });
    ASSERT_TRUE(runUntil([&] { return decoded; }));
    auto stored = engine->dbService()->getAreaFromLocalDB();
    ASSERT_EQ(stored.size(), 3u);
    // A region with a blank name in the store would show a refused entry was written after all.
    for (const auto& region : stored) EXPECT_TRUE(region->name() && !region->name()->empty());
  }
  // A leaf's children are neither read nor stored, so they need not be whole.
  server.setAnswer("/api/getRetrainAreas.html", 200,
                   R"({"areas": [{"areaName": "上海", "areaCode": "310000", "isLeaf": 1,
                                  "children": [null, {}]}]})");
  areas.reset();
  engine->getAllAreas([&](const model::List<Area>& list) { areas = list; },
                      [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return areas.has_value(); }));
  EXPECT_EQ(areas->size(), 1u);
  // A good one-region answer replaces the three stored regions rather than adding to them.
  ASSERT_TRUE(runUntil([&] { return engine->dbService()->getAreaFromLocalDB().size() == 1; }));
}

// Read off the table: under 60 s a lecture counts one minute only when above 20 s (21 and 59 give
// 1, 20 gives 0); from 60 s on it is whole minutes rounded down (119 gives 1, 3599 gives 59);
// "21.5" gives 1 and an empty text 0.
TEST_F(NetworkEngineTest, MinutesRuleTable) {
  const std::pair<const char*, int> cases[] = {{"10", 0}, {"20", 0},   {"21", 1},  {"59", 1},
                                               {"60", 1}, {"119", 1},  {"120", 2}, {"3599", 59},
                                               {"0", 0},  {"21.5", 1}, {"180", 3}, {"", 0}};
  for (const auto& [seconds, minutes] : cases)
    EXPECT_EQ(NetworkEngine::listenedMinutes(seconds), minutes) << seconds;
}

// Texts are read as numbers by their leading digits: "12abc" gives user 12 and "9003x" lecture
// 9003; a lecture's type comes from `types`, and a type that is not a number ("x") or is missing
// gives 0.
TEST_F(NetworkEngineTest, UploadDocumentReadsTheRowsTextsAsNumbers) {
  using Rows = std::map<std::string, std::vector<platform::Dictionary>>;
  auto row = [](const char* cwid, const char* seconds) {
    return platform::Dictionary{{"cwid", cwid},
                                {"listenedPos", seconds},
                                {"createdTime", "2014-03-01 10:00:00"},
                                {"lastUpdateTime", "2014-03-01 10:05:00"}};
  };
  const std::map<std::int64_t, std::string> types = {{9001, "3"}, {9002, "x"}};
  auto document = NetworkEngine::uploadDocument(
      "12abc", Rows{{"2014", {row("9001", "90"), row("9002", "30"), row("9003x", "")}}}, types);
  EXPECT_EQ(document, nlohmann::json::parse(R"({"userId": 12, "logs": [{"year": 2014, "cws": [
      {"id": 9001, "createdTime": "2014-03-01 10:00:00", "lastUpdateTime": "2014-03-01 10:05:00",
       "listenedMinutes": 1, "type": 3},
      {"id": 9002, "createdTime": "2014-03-01 10:00:00", "lastUpdateTime": "2014-03-01 10:05:00",
       "listenedMinutes": 1, "type": 0},
      {"id": 9003, "createdTime": "2014-03-01 10:00:00", "lastUpdateTime": "2014-03-01 10:05:00",
       "listenedMinutes": 0, "type": 0}]}]})"));
  // A row without its texts still gives an entry; no rows give no years.
  EXPECT_EQ(NetworkEngine::uploadDocument("7", Rows{{"2013", {platform::Dictionary{}}}}, {}),
            nlohmann::json::parse(R"({"userId": 7, "logs": [{"year": 2013, "cws": [
      {"id": 0, "createdTime": "", "lastUpdateTime": "", "listenedMinutes": 0, "type": 0}]}]})"));
  // With no rows, the document still carries the user id, with an empty list of years.
  EXPECT_EQ(NetworkEngine::uploadDocument("7", Rows{}, types),
            nlohmann::json::parse(R"({"userId": 7, "logs": []})"));
}

// The tree gives class 301 of year 2014 the type "3", which every lecture of that class takes in
// the upload; lecture 9002 is not in the tree and goes up with type 0.
TEST_F(NetworkEngineTest, UploadSendsTheDocumentAndTakesBackWhatTheServerCredited) {
  auto tree = platform::Json::parse(
      R"([{"year": 2014, "reclasses": [{"reclassId": 301, "type": "3", "cws": [{"cwId": 9001}]}]}])");
  auto courses = Course::jsonToObject(&*tree);
  GlobalModel::sharedModel()->setCourses(courses);
  addRow(2014, 9001, 130);
  addRow(2014, 9002, 20);
  addRow(2013, 8001, 60);

  std::optional<std::optional<std::string>> reply;
  // The upload's answer is held, so rows can be changed while the request is in flight and the
  // settlement then meets them.
  server.holdAnswers("/api/acceptRetrainStudyLog.html");
  auto operation = engine->syncStudyLog(
      "7", [&](const std::optional<std::string>& r) { reply = r; }, [](const platform::Error&) {});
  ASSERT_TRUE(operation);
  ASSERT_TRUE(
      runUntilWatching([&] { return server.isHolding("/api/acceptRetrainStudyLog.html"); }));
  // Study time the player adds while the upload is in flight.
  addSeconds(2014, 9001, 10, "2014-03-01 10:06:00");
  // A row first added while the upload is in flight, so it is absent from the document sent.
  addRow(2014, 9003, 10);
  server.releaseHolds();
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->has_value());
  EXPECT_NE(reply->value().find("resultCode"), std::string::npos);

  auto uploads = server.requestsTo("/api/acceptRetrainStudyLog.html");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "GET");
  auto document = platform::Json::parse(uploads[0].param("studyLogs"));
  ASSERT_TRUE(document);
  // Years come out in ascending order; 130 s gives 2 minutes, 20 s gives 0 and 60 s gives 1, by
  // the minutes rule.
  auto expected = platform::Json::parse(R"({"userId": 7, "logs": [
      {"year": 2013, "cws": [{"id": 8001, "createdTime": "2014-03-01 10:00:00",
        "lastUpdateTime": "2014-03-01 10:05:00", "listenedMinutes": 1, "type": 0}]},
      {"year": 2014, "cws": [
        {"id": 9001, "createdTime": "2014-03-01 10:00:00",
         "lastUpdateTime": "2014-03-01 10:05:00", "listenedMinutes": 2, "type": 3},
        {"id": 9002, "createdTime": "2014-03-01 10:00:00",
         "lastUpdateTime": "2014-03-01 10:05:00", "listenedMinutes": 0, "type": 0}]}]})");
  EXPECT_EQ(*document, *expected);
  // The engine keeps the lecture-to-type map it built for the upload.
  EXPECT_EQ(engine->types().at(9001), "3");

  // The server credits whole minutes: what it credited is gone, the seconds short of a minute
  // stay for the next upload (130 s sent as 2 minutes keep 10, a 20 s row credited nothing
  // keeps all of it), and so do the 10 seconds added meanwhile and the new row.
  EXPECT_EQ(secondsByLecture(),
            (std::map<std::string, std::string>{{"9001", "20"}, {"9002", "20"}, {"9003", "10"}}));
}

// No rows: the completion runs before syncStudyLog returns, with no text, no operation is returned
// and the server sees no request.
TEST_F(NetworkEngineTest, UploadWithoutRowsSendsNothing) {
  bool called = false;
  std::optional<std::string> reply = "unset";
  auto operation = engine->syncStudyLog(
      "7",
      [&](const std::optional<std::string>& r) {
        called = true;
        reply = r;
      },
      [](const platform::Error&) {});
  EXPECT_TRUE(called);  // synchronously
  EXPECT_FALSE(reply.has_value());
  EXPECT_FALSE(operation);
  EXPECT_TRUE(server.requests().empty());
}

// The second call is refused at once, in the engine's own error domain, while the first still runs
// to its end; only one upload reaches the server.
TEST_F(NetworkEngineTest, ASecondUploadWhileOneIsInFlightIsRefused) {
  addRow(2014, 9001, 30);
  bool firstDone = false;
  engine->syncStudyLog(
      "7", [&](const std::optional<std::string>&) { firstDone = true; },
      [](const platform::Error&) {});
  std::optional<platform::Error> refused;
  auto second = engine->syncStudyLog(
      "7", [](const std::optional<std::string>&) {},
      [&](const platform::Error& e) { refused = e; });
  // A refused upload returns no operation, so a caller can tell it apart without waiting for a
  // callback.
  EXPECT_FALSE(second);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain(), NetworkEngine::kErrorDomain);
  EXPECT_EQ(refused->code(), NetworkEngine::kUploadInProgress);
  ASSERT_TRUE(runUntil([&] { return firstDone; }));
  EXPECT_EQ(server.requestsTo("/api/acceptRetrainStudyLog.html").size(), 1u);
  // 30 s went up as a minute: the 30 s the rule rounded up stay as a debt.
  EXPECT_EQ(secondsByLecture(), (std::map<std::string, std::string>{{"9001", "-30"}}));
}

// A 503 on the upload reaches the error callback with that status, and the row keeps all 30 s,
// since nothing was credited.
TEST_F(NetworkEngineTest, AFailedUploadKeepsEveryRow) {
  addRow(2014, 9001, 30);
  server.failPath("/api/acceptRetrainStudyLog.html", 503);
  std::optional<platform::Error> error;
  engine->syncStudyLog(
      "7", [](const std::optional<std::string>&) {}, [&](const platform::Error& e) { error = e; });
  ASSERT_TRUE(runUntil([&] { return error.has_value(); }));
  EXPECT_EQ(error->code(), 503);
  EXPECT_EQ(secondsByLecture(), (std::map<std::string, std::string>{{"9001", "30"}}));
}

// Faults that keep the settlement of an accepted upload from being written. A full device fails
// every write; a refused credit fails only the course tree's, after the rows' seconds were taken
// back on the same connection, so the rows stay whole only if both are one transaction.
class RefusedCredit {
 public:
  // The trigger aborts any update of listenedMinutes on the courseware table, so only the course
  // tree's part of the settlement fails, after the rows were already changed.
  RefusedCredit() {
    EXPECT_TRUE(ModelDao().db()->executeUpdate(
        "create trigger refuse_credit before update of listenedMinutes on courseware "
        "begin select raise(abort, 'credit refused'); end"));
  }
  // Dropping the trigger on destruction ends the fault, so later writes of the settlement can
  // succeed.
  ~RefusedCredit() { ModelDao().db()->executeUpdate("drop trigger refuse_credit"); }
  // Not copyable, so the trigger is made once and dropped once, when the one owner goes.
  RefusedCredit(const RefusedCredit&) = delete;
  RefusedCredit& operator=(const RefusedCredit&) = delete;
};

// One way of keeping a settlement from being written; its name is used as the case's name.
struct SettlementFault {
  // Also printed by PrintTo in failure messages.
  const char* name;
  // The fault lasts as long as what this gives back.
  std::function<std::shared_ptr<void>()> begin;
};

// Lets gtest print the fault by name instead of dumping the struct's bytes.
void PrintTo(const SettlementFault& fault, std::ostream* os) { *os << fault.name; }

// The upload cases run once per fault in the instantiation below; GetParam gives the fault for the
// running case.
class UnwrittenSettlementTest : public NetworkEngineTest,
                                public ::testing::WithParamInterface<SettlementFault> {
 protected:
  // The user id is saved and set to 7, the user the rows and stored tree belong to, and put back
  // in TearDown before the base fixture's own teardown.
  void SetUp() override {
    NetworkEngineTest::SetUp();
    userBefore = GlobalModel::sharedModel()->userId();
    GlobalModel::sharedModel()->setUserId(7);
  }
  void TearDown() override {
    GlobalModel::sharedModel()->setUserId(userBefore);
    NetworkEngineTest::TearDown();
  }

  // Lecture 9001 of class 301 (year 2014) with `minutes` credited, in memory and on the device,
  // as a course fetch leaves it.
  void storeTree(int minutes) {
    const std::string figure = std::to_string(minutes);
    auto tree = platform::Json::parse(
        R"([{"year": 2014, "reclasses": [{"reclassId": 301, "listenedMinutes": )" + figure +
        R"(, "cws": [{"cwId": 9001, "listenedMinutes": )" + figure + "}]}]}]");
    auto courses = Course::jsonToObject(&*tree);
    GlobalModel::sharedModel()->setCourses(courses);
    // The same tree is stored on the device under kArea and user 7, and the fake server is set to
    // answer a course fetch with it.
    engine->dbService()->refreshCourse(Value(std::string(kArea)), courses, Value(7));
    server.setCourseList(R"({"courses": )" + tree->dump() + "}");
  }
  // Holds the upload's answer until the batch is marked and sent, then starts the fault, so
  // only the settlement meets it.
  std::shared_ptr<void> faultOnceSent() {
    server.holdAnswers(kUpload);
    // runUntilWatching turns the loop until the server holds the upload's answer, which also means
    // the request carrying the marked rows has been sent.
    EXPECT_TRUE(runUntilWatching([&] { return server.isHolding(kUpload); }));
    auto fault = GetParam().begin();
    server.releaseHolds();
    // The caller must keep this pointer; dropping it ends the fault.
    return fault;
  }
  // The minutes of lecture 9001 and of its class: in memory, then on the device.
  static std::vector<std::int64_t> creditedMinutes() {
    const auto& memory = (*GlobalModel::sharedModel()->courses())[0]->reClasses()->at(0);
    // A new DBService reads back what is stored on the device, independent of the engine's own.
    auto stored = DBService().getCourseFromLocalDB(Value(7), Value(std::string(kArea)));
    EXPECT_EQ(stored.size(), 1u);
    // The EXPECT above has recorded the failure; an empty result keeps the indexing below from
    // running on nothing.
    if (stored.empty()) return {};
    const auto& onDevice = stored[0]->reClasses()->at(0);
    return {memory->cws()->at(0)->listenedMins().value_or(-1), memory->listenedMins().value_or(-1),
            onDevice->cws()->at(0)->listenedMins().value_or(-1),
            onDevice->listenedMins().value_or(-1)};
  }
  // Lecture id to the minutes an upload sent for it.
  static std::map<std::int64_t, int> minutesSent(const fakeserver::RecordedRequest& upload) {
    std::map<std::int64_t, int> minutes;
    auto document = platform::Json::parse(upload.param("studyLogs"));
    EXPECT_TRUE(document);
    if (!document) return minutes;
    for (const auto& year : (*document)["logs"])
      for (const auto& cw : year["cws"])
        minutes[cw["id"].get<std::int64_t>()] = cw["listenedMinutes"].get<int>();
    return minutes;
  }

  static constexpr const char* kArea = "110000";
  static constexpr const char* kUpload = "/api/acceptRetrainStudyLog.html";
  int userBefore = 0;
};

// 130 s goes up as 2 minutes and 30 s as 1, so the server credits 3 minutes in all.
TEST_P(UnwrittenSettlementTest, NothingIsHalfWrittenOrSentAgainAndItIsWrittenOnceItCan) {
  storeTree(5);
  addRow(2014, 9001, 130);  // sent as 2 minutes
  addRow(2013, 8001, 30);   // sent as 1 minute
  {
    bool completed = false;
    std::optional<platform::Error> error;
    engine->syncStudyLog(
        "7", [&](const std::optional<std::string>&) { completed = true; },
        [&](const platform::Error& e) { error = e; });
    // Held in this block, so the fault lasts until the block closes.
    auto fault = faultOnceSent();
    ASSERT_TRUE(runUntil([&] { return completed || error.has_value(); }));
    EXPECT_FALSE(completed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NetworkEngine::kErrorDomain);
    EXPECT_EQ(error->code(), NetworkEngine::kStudyTimeNotWritten);
    // The server credited 3 minutes, but the device shows none of it: the seconds stay and no
    // lecture gained minutes, neither on the device nor in memory.
    EXPECT_EQ(engine->minutesAccepted(), 3);
    EXPECT_EQ(secondsByLecture(),
              (std::map<std::string, std::string>{{"9001", "130"}, {"8001", "30"}}));
    EXPECT_EQ(creditedMinutes(), (std::vector<std::int64_t>{5, 5, 5, 5}));

    // Those seconds are credited already: while the settlement still cannot be written, the
    // next upload sends nothing.
    error.reset();
    // A second upload is refused before any request is made, so the credited seconds are not sent
    // a second time.
    EXPECT_FALSE(engine->syncStudyLog(
        "7", [&](const std::optional<std::string>&) { completed = true; },
        [&](const platform::Error& e) { error = e; }));
    ASSERT_TRUE(error);  // at once
    EXPECT_EQ(error->code(), NetworkEngine::kStudyTimeNotWritten);
    EXPECT_FALSE(completed);
    EXPECT_EQ(server.requestsTo(kUpload).size(), 1u);
    EXPECT_EQ(secondsByLecture(),
              (std::map<std::string, std::string>{{"9001", "130"}, {"8001", "30"}}));
  }

  // The fault is gone, and lecture 9001 was heard 100 seconds more meanwhile. The next upload
  // writes the waiting settlement first, so it sends only what the server has not credited.
  addSeconds(2014, 9001, 100, "2014-03-01 10:09:00");
  std::optional<std::optional<std::string>> reply;
  // With the fault gone, this upload first writes the waiting settlement: 9001 drops to 110 s and
  // 8001 to -30 s, and only 110 s, one minute, is sent.
  ASSERT_TRUE(engine->syncStudyLog(
      "7", [&](const std::optional<std::string>& r) { reply = r; },
      [](const platform::Error& e) { ADD_FAILURE() << e.localizedDescription(); }));
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  auto uploads = server.requestsTo(kUpload);
  ASSERT_EQ(uploads.size(), 2u);
  // Lecture 8001, left at -30 s by the settlement, has no entry in the second document.
  EXPECT_EQ(minutesSent(uploads[1]), (std::map<std::int64_t, int>{{9001, 1}}));
  // 130 + 100 - 120 (first upload) - 60 (second) on the device; the two minutes of the first
  // upload and the one of the second credited once each. Lecture 8001's 30 s went up as a
  // minute: a debt of 30 s.
  EXPECT_EQ(secondsByLecture(),
            (std::map<std::string, std::string>{{"8001", "-30"}, {"9001", "50"}}));
  // 5 stored, plus 2 from the first upload and 1 from the second, in memory and on the device
  // alike.
  EXPECT_EQ(creditedMinutes(), (std::vector<std::int64_t>{8, 8, 8, 8}));
  // 3 from the first upload and 1 from the second.
  EXPECT_EQ(engine->minutesAccepted(), 4);
}

// A course fetch answered while the settlement waits brings the server's tree, which counts the
// accepted minutes already: writing the settlement afterwards must take the seconds off the rows
// but add those minutes nowhere again.
TEST_P(UnwrittenSettlementTest, ATreeFetchedWhileItWaitsIsNotCreditedAgain) {
  // 120 s goes up as exactly 2 minutes, so once the settlement is written the row has nothing
  // left.
  storeTree(5);
  addRow(2014, 9001, 120);  // sent as 2 minutes
  {
    std::optional<platform::Error> error;
    engine->syncStudyLog(
        "7", [](const std::optional<std::string>&) { ADD_FAILURE() << "settled"; },
        [&](const platform::Error& e) { error = e; });
    // The fault ends when this block closes, before the course fetch below.
    auto fault = faultOnceSent();
    ASSERT_TRUE(runUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->code(), NetworkEngine::kStudyTimeNotWritten);
  }
  // The learner opens the course list: the server's tree has the 2 minutes; the screen keeps it
  // in memory and on the device.
  server.setAnswer(
      "/api/getRetrainCourseDatas.html", 200,
      R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301, "listenedMinutes": 7, )"
      R"("cws": [{"cwId": 9001, "listenedMinutes": 7}]}]}]})");
  std::optional<model::List<Course>> fetched;
  engine->getRetrainCourseDatas(
      "7", [&](const model::List<Course>& courses) { fetched = courses; },
      [](const platform::Error& e) { ADD_FAILURE() << e.localizedDescription(); });
  ASSERT_TRUE(runUntil([&] { return fetched.has_value(); }));
  GlobalModel::sharedModel()->setCourses(*fetched);
  engine->dbService()->refreshCourse(Value(std::string(kArea)), *fetched, Value(7));

  std::optional<std::optional<std::string>> reply;
  // Comparing with nullptr checks that no request was made: the settlement is written, no row is
  // left, and the completion has run by the time syncStudyLog returns.
  ASSERT_TRUE(engine->syncStudyLog(
                  "7", [&](const std::optional<std::string>& r) { reply = r; },
                  [](const platform::Error& e) { ADD_FAILURE() << e.localizedDescription(); }) ==
              nullptr);
  // The settlement was written and left no row, so there was nothing more to send.
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(server.requestsTo(kUpload).size(), 1u);
  EXPECT_TRUE(secondsByLecture().empty());
  // 7 and not 9: writing the settlement took the seconds off the rows but added no minutes on top
  // of the fetched tree.
  EXPECT_EQ(creditedMinutes(), (std::vector<std::int64_t>{7, 7, 7, 7}));
}

// Each upload case runs once per fault, named after it, so a failure shows whether a full device
// or a refused credit caused it.
INSTANTIATE_TEST_SUITE_P(
    Uploads, UnwrittenSettlementTest,
    ::testing::Values(
        SettlementFault{"FullDevice", [] { return std::make_shared<testsupport::FullDisk>(); }},
        SettlementFault{"RefusedCredit", [] { return std::make_shared<RefusedCredit>(); }}),
    [](const ::testing::TestParamInfo<SettlementFault>& info) { return info.param.name; });

// The feedback goes out as a POST whose message field is a JSON document of the user id and the
// suggestion, with module type 30; an answer of "{}" reaches the completion as an empty
// dictionary.
TEST_F(NetworkEngineTest, FeedbackPostsTheMessageDocumentAndModuleType) {
  std::optional<Dictionary> result;
  engine->getMessage(
      "7", "视频无法播放", [&](const Dictionary& r) { result = r; }, [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, (Dictionary{{"resultCode", 1}}));
  auto posts = server.requestsTo("/api/saveRetrainServiceFeedback.html");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].formParams.at("moduletype"), "30");
  auto message = platform::Json::parse(posts[0].formParams.at("message"));
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, (nlohmann::json{{"userId", "7"}, {"suggestion", "视频无法播放"}}));

  server.setAnswer("/api/saveRetrainServiceFeedback.html", 200, "{}");
  result.reset();
  engine->getMessage(
      "7", "x", [&](const Dictionary& r) { result = r; }, [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->empty());
}

// The feedback answer is outside input: whatever it holds, the completion gets a dictionary, and
// a "resultCode" nested beyond what the JSON reader takes reads as no result.
TEST_F(NetworkEngineTest, FeedbackAnswersTable) {
  // 30000 open and 30000 close brackets nest "resultCode" far deeper than the JSON reader takes.
  std::string deep = "{\"resultCode\":" + std::string(30000, '[') + std::string(30000, ']') + "}";
  nlohmann::json nested = 1;
  // One array level more than kMaxDepth around the 1, so the value of "resultCode" is nested
  // beyond the limit.
  for (int i = 0; i < platform::Json::kMaxDepth + 1; ++i) nested = nlohmann::json::array({nested});
  // Only a resultCode that is a plain number or text is kept; null, a missing key, an answer that
  // is not an object, no answer and a value nested too deep all give an empty dictionary.
  const std::pair<std::optional<nlohmann::json>, Dictionary> cases[] = {
      {nlohmann::json{{"resultCode", 1}}, {{"resultCode", 1}}},
      {nlohmann::json{{"resultCode", "ok"}}, {{"resultCode", "ok"}}},
      {nlohmann::json{{"resultCode", nullptr}}, {}},
      {nlohmann::json::object(), {}},
      {nlohmann::json::array({1}), {}},
      {std::nullopt, {}},
      {platform::Json::parse(deep), {}},
      {nlohmann::json{{"resultCode", nested}}, {}},
  };
  for (const auto& [answer, expected] : cases)
    EXPECT_EQ(NetworkEngine::feedbackResult(answer), expected) << (answer ? "answer" : "none");

  // Sent over the wire, the deep body still reaches the completion as an empty dictionary rather
  // than failing the request.
  server.setAnswer("/api/saveRetrainServiceFeedback.html", 200, deep);
  std::optional<Dictionary> result;
  engine->getMessage(
      "7", "x", [&](const Dictionary& r) { result = r; }, [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->empty());
}

// Entries come in key order: "******" marks a plain value, "+++++" a nested dictionary, whose
// entries follow with their own marks, and "-----" a list, each element on a new line; the
// dictionary inside the list starts with one more line break.
TEST_F(NetworkEngineTest, StringFormDictWritesNestedEntries) {
  Dictionary inner{{"b", 2}};
  Dictionary d{{"a", 1}, {"d", inner}, {"l", platform::Array{Value(inner), Value("x")}}};
  EXPECT_EQ(NetworkEngine::stringFormDict(d),
            "\n******a: 1\n+++++d: \n******b: 2\n-----l:\n\n******b: 2\nx");
}

// Whether a handler is attached goes by the path given here, not the operation's own: the login
// path gets none, while any other path gets the text handler, even on an operation that posts to
// the login address.
TEST_F(NetworkEngineTest, CompeleteHandlerGivesTheLoginTextExceptForTheLogin) {
  auto login = engine->operationWithPath("getRetrainUserId.html", Dictionary{{"a", 1}}, "POST");
  engine->compeleteHandler("getRetrainUserId.html", login, [](const std::string&) {});
  // No handler was attached for the login path, so there is nothing to run even if the operation
  // is sent.
  EXPECT_EQ(login->completionHandlerCount(), 0u);

  auto other = engine->operationWithPath("getRetrainUserId.html", Dictionary{{"a", 1}}, "POST");
  std::optional<std::string> text;
  engine->compeleteHandler("saveRetrainServiceFeedback.html", other,
                           [&](const std::string& t) { text = t; });
  engine->enqueueOperation(other);
  ASSERT_TRUE(runUntil([&] { return text.has_value(); }));
  // The second operation posts to the login address, so its text is the login answer.
  EXPECT_EQ(*text, "1234,1");
}

// In debug builds, a request made off the main thread fails an assertion that throws, before
// anything is sent.
TEST_F(NetworkEngineTest, RequestsOffTheMainThreadAreRefusedInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the main-thread check runs in debug builds only";
#else
  bool refused = false;
  // Joined before the checks, so `refused` is read only after the thread has finished.
  std::thread([&] {
    try {
      engine->getAllAreas([](const model::List<Area>&) {}, [](const platform::Error&) {});
    } catch (const platform::AssertionFailure&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(server.requests().empty());
#endif
}

// The playlist text comes back whole from the media address, starting with "#EXTM3U", and the
// request carries a non-empty User-Agent.
TEST_F(NetworkEngineTest, PlaylistTextComesBackWhole) {
  std::optional<std::optional<std::string>> text;
  engine->getM3u8(
      server.mediaUrl("lecture1/index.m3u8"),
      [&](const std::optional<std::string>& t) { text = t; }, [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return text.has_value(); }));
  ASSERT_TRUE(text->has_value());
  EXPECT_EQ(text->value().rfind("#EXTM3U", 0), 0u);
  auto requests = server.requestsTo("/media/lecture1/index.m3u8");
  ASSERT_EQ(requests.size(), 1u);
  // The header is checked only for being present, not for its value.
  EXPECT_FALSE(requests[0].header("User-Agent").empty());
}

}  // namespace
