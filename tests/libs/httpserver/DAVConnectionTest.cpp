// The WebDAV share over loopback: every method against real files under a temporary root, the
// upload road in memory and through temporary files, the faults of the share that are mended
// (escapes from the root, the root itself, XML injection, failed uploads), and the litmus
// conformance client run against it.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "HttpServerTestSupport.h"
#include "httpserver/core/HTTPServer.h"
#include "httpserver/webdav/DAVConnection.h"
#include "httpserver/webdav/DAVResponse.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using httpservertest::RawClient;
using httpservertest::Reply;
using testsupport::readFile;
using testsupport::writeFile;

class DAVConnectionTest : public ::testing::Test {
 protected:
  // The root is documents/7 with files in two levels. documents/77 is a sibling whose name begins
  // with the root's name and holds a file named secret, which the escape tests must not reach.
  void SetUp() override {
    documents = platform::Paths::documents();
    root = documents + "/7";
    fs::create_directories(root + "/dir/sub");
    writeFile(root + "/dir/a.txt", "hello");
    writeFile(root + "/dir/b c+d.txt", "xy");
    writeFile(root + "/dir/sub/deep.txt", "deep");
    fs::create_directories(documents + "/77");
    writeFile(documents + "/77/secret", "secret");
    // Each connection of this server is a DAVConnection over the root.
    server = httpservertest::startServer(root, &HTTPConnection::initWithAsyncSocket<DAVConnection>);
    ASSERT_TRUE(server);
    port = server->listeningPort();
  }
  void TearDown() override {
    if (server) server->stop();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // Opens a new connection for each request. Each line in headers must end in \r\n. Content-Length
  // is added, even as 0, unless withLength is false. Whether the method is HEAD is passed on,
  // since a HEAD reply has no body.
  std::optional<Reply> request(const std::string& method, const std::string& target,
                               const std::string& headers = "", const std::string& body = "",
                               bool withLength = true) {
    RawClient client(port);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers;
    if (withLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.send(text + "\r\n" + body);
    return client.readReply(method == "HEAD");
  }

  // Sets access and modification times alike, to whole seconds, so getlastmodified in PROPFIND
  // replies is known in advance. The ASSERT returns only from this helper.
  static void setModified(const std::string& path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }

  testsupport::TempHome home;
  std::string documents;
  std::string root;
  std::shared_ptr<HTTPServer> server;
  std::uint16_t port = 0;
};

// --- Conformance ------------------------------------------------------------------------------

// litmus's tests that the share's behaviour cannot pass, each with its reason in
// src/libs/httpserver/README.md.
const std::set<std::string> kExpectedLitmusFailures = {
    "basic/mkcol_with_body",   // MKCOL ignores its body
    "copymove/copy_shallow",   // COPY takes only "Depth: infinity"
    "props/propfind_invalid",  // a PROPFIND body that does not parse asks for every property
    "props/propfind_invalid2",
    "props/propset",  // no PROPPATCH: dead properties are not kept
    "props/propmanyns",        "props/propget",
};

TEST_F(DAVConnectionTest, LitmusBasicCopymovePropsAndLocksSuites) {
  if (::access("/usr/bin/litmus", X_OK) != 0) GTEST_SKIP() << "litmus is not installed";
  std::string url = "http://" + host() + "/";
  // TESTS picks the four suites, and 2>&1 puts litmus's error output into the text that is parsed.
  std::string command =
      "cd " + home.path() + " && TESTS='basic copymove props locks' litmus -k " + url + " 2>&1";
  httpservertest::CommandResult result = httpservertest::run(command);
  std::set<std::string> failures;
  std::set<std::string> passes;
  // Without a terminal litmus prints each test's name twice: "14. name.... 14. name.... FAIL".
  std::regex outcome(R"((\w+)\.+ (pass|FAIL|SKIPPED))");
  std::string suite;
  std::istringstream lines(result.output);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    // A suite header sets the prefix for every test line that follows it, so names come out as
    // "props/propget".
    if (std::regex_search(text, match, std::regex(R"(-> running `(\w+)')"))) suite = match[1];
    if (!std::regex_search(text, match, outcome)) continue;
    std::string name = suite + "/" + match[1].str();
    if (match[2] == "FAIL") failures.insert(name);
    if (match[2] == "pass") passes.insert(name);
  }
  // Set equality: a new failure fails the test, and so does a listed failure that now passes.
  EXPECT_EQ(failures, kExpectedLitmusFailures) << result.output;
  // A floor on passes, so that output the regex no longer reads cannot pass as an empty but
  // matching failure set.
  EXPECT_GT(passes.size(), 20u) << result.output;
}

// --- PROPFIND ---------------------------------------------------------------------------------

constexpr const char* kPropBody =
    "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
    "<D:getlastmodified/><D:getcontentlength/></D:prop></D:propfind>";

// Builds one expected response in the exact order and spacing the server writes. Folders get a
// collection resourcetype and no length, files get their length, and the time is the one
// setModified gives. Each entry ends in a newline.
std::string entry(const std::string& href, bool directory, const std::string& length = "") {
  std::string text = "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>";
  text += directory ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
  text += "<D:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</D:getlastmodified>";
  if (!directory) text += "<D:getcontentlength>" + length + "</D:getcontentlength>";
  return text + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
}

TEST_F(DAVConnectionTest, PropfindDepthZeroAndOneAnswerTheExactMultistatus) {
  // Every item listed by the Depth 1 answer gets the same known time.
  for (const char* path : {"/dir", "/dir/a.txt", "/dir/b c+d.txt", "/dir/sub"})
    setModified(root + path, 1700000000);
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
      "<D:multistatus xmlns:D=\"DAV:\">\n";

  auto depth0 = request("PROPFIND", "/dir", "Depth: 0\r\n", kPropBody);
  ASSERT_TRUE(depth0);
  EXPECT_EQ(depth0->status(), 207);
  EXPECT_EQ(depth0->header("Content-Type"), "application/xml; charset=\"utf-8\"");
  EXPECT_EQ(depth0->body, head + entry("/dir", true) + "</D:multistatus>");

  // Depth 1 lists the target and then its direct children, but not deep.txt. In "b c+d.txt" the
  // space becomes %20 and the plus becomes %2B.
  auto depth1 = request("PROPFIND", "/dir", "Depth: 1\r\n", kPropBody);
  ASSERT_TRUE(depth1);
  EXPECT_EQ(depth1->status(), 207);
  EXPECT_EQ(depth1->body, head + entry("/dir", true) + entry("/dir/a.txt", false, "5") +
                              entry("/dir/b%20c%2Bd.txt", false, "2") + entry("/dir/sub", true) +
                              "</D:multistatus>");
}

TEST_F(DAVConnectionTest, PropfindWithoutBodyOrWithOnlyUnknownPropertiesAsksForAllFour) {
  struct Case {
    const char* name;
    std::string body;
    bool withLength;
  };
  // None of these bodies names a known property: no body (and no Content-Length), only
  // displayname, or text that is not XML. Each is answered with resourcetype, getlastmodified and
  // getcontentlength (5 for a.txt).
  for (const Case& c :
       {Case{"no body", "", false},
        Case{"unknown only", "<propfind xmlns=\"DAV:\"><prop><displayname/></prop></propfind>",
             true},
        Case{"not xml", "<<<", true}}) {
    auto reply = request("PROPFIND", "/dir/a.txt", "Depth: 0\r\n", c.body, c.withLength);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status(), 207) << c.name;
    EXPECT_NE(reply->body.find("<D:resourcetype/>"), std::string::npos) << c.name;
    EXPECT_NE(reply->body.find("<D:getlastmodified>"), std::string::npos) << c.name;
    EXPECT_NE(reply->body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos)
        << c.name;
  }
}

TEST_F(DAVConnectionTest, PropfindRefusesOtherDepthsAndMissingTargets) {
  // Only Depth 0 and 1 are served: infinity and a missing Depth header are answered 404, like a
  // missing target.
  EXPECT_EQ(request("PROPFIND", "/dir", "Depth: infinity\r\n")->status(), 404);
  EXPECT_EQ(request("PROPFIND", "/dir", "")->status(), 404);
  EXPECT_EQ(request("PROPFIND", "/missing", "Depth: 0\r\n")->status(), 404);
}

// --- Other methods ----------------------------------------------------------------------------

TEST_F(DAVConnectionTest, OptionsClaimsClassTwoOnlyToTheFinderClient) {
  // Only the user agent given in this request gets "1, 2" in the DAV header; any other client sees
  // class 1 only.
  auto finder = request("OPTIONS", "/", "User-Agent: WebDAVFS/3.0\r\n");
  ASSERT_TRUE(finder);
  EXPECT_EQ(finder->status(), 200);
  EXPECT_EQ(finder->header("DAV"), "1, 2");
  EXPECT_EQ(request("OPTIONS", "/", "User-Agent: curl\r\n")->header("DAV"), "1");
}

TEST_F(DAVConnectionTest, MethodsOutsideTheListAreNotAllowed) {
  // Method names are matched exactly, so lowercase "get" is refused like the methods outside the
  // list.
  for (const char* method : {"get", "POST", "PROPPATCH", "TRACE"})
    EXPECT_EQ(request(method, "/dir/a.txt")->status(), 405) << method;
}

// MKCOL answers 200 rather than 201. A missing parent gives 409, and an existing folder or file
// gives 405.
TEST_F(DAVConnectionTest, MkcolAnswersTwoHundredAndRefusesMissingParentsAndExistingItems) {
  EXPECT_EQ(request("MKCOL", "/newdir")->status(), 200);
  EXPECT_TRUE(fs::is_directory(root + "/newdir"));
  EXPECT_EQ(request("MKCOL", "/missing/newdir")->status(), 409);
  EXPECT_EQ(request("MKCOL", "/dir")->status(), 405);
  EXPECT_EQ(request("MKCOL", "/dir/a.txt")->status(), 405);
}

TEST_F(DAVConnectionTest, CopyAndMoveInsideTheRoot) {
  std::string destination = "Destination: http://" + host();
  // Without "Depth: infinity" a COPY is answered 404.
  EXPECT_EQ(request("COPY", "/dir/a.txt", destination + "/copy.txt\r\n")->status(), 404)
      << "COPY needs Depth: infinity";
  // Copying a folder copies its whole tree, down to dir/sub/deep.txt.
  EXPECT_EQ(request("COPY", "/dir", "Depth: infinity\r\n" + destination + "/dir2\r\n")->status(),
            201);
  EXPECT_EQ(readFile(root + "/dir2/sub/deep.txt"), "deep");
  EXPECT_EQ(request("MOVE", "/dir2/a.txt", destination + "/missing/a.txt\r\n")->status(), 409);
  // The Destination is percent-decoded, so moved%20here.txt lands as "moved here.txt".
  EXPECT_EQ(request("MOVE", "/dir2/a.txt", destination + "/moved%20here.txt\r\n")->status(), 201);
  EXPECT_EQ(readFile(root + "/moved here.txt"), "hello");
  EXPECT_FALSE(fs::exists(root + "/dir2/a.txt"));
  // An existing destination is replaced unless the client says not to.
  EXPECT_EQ(request("COPY", "/dir/b%20c+d.txt",
                    "Depth: infinity\r\nOverwrite: F\r\n" + destination + "/moved%20here.txt\r\n")
                ->status(),
            412);
  EXPECT_EQ(request("COPY", "/dir/b%20c+d.txt",
                    "Depth: infinity\r\n" + destination + "/moved%20here.txt\r\n")
                ->status(),
            204);
  EXPECT_EQ(readFile(root + "/moved here.txt"), "xy");
  EXPECT_EQ(request("MOVE", "/missing", destination + "/x\r\n")->status(), 404);
}

TEST_F(DAVConnectionTest, CopyAndMoveDestinationsCannotLeaveTheRoot) {
  const std::string copy = "Depth: infinity\r\nDestination: http://" + host();
  // Each target leaves the root once normalised: plain "..", "%2e%2e" in either case, ".." after a
  // subfolder, a path that returns through "7" before going on to "77", and two levels up to the
  // parent of documents.
  for (const char* target : {"/../77/stolen", "/%2e%2e/77/stolen", "/dir/../../77/stolen",
                             "/../7/../77/stolen", "/%2E%2E/%2E%2E/stolen"}) {
    EXPECT_EQ(request("COPY", "/dir/a.txt", copy + target + "\r\n")->status(), 404) << target;
    EXPECT_EQ(request("MOVE", "/dir/a.txt", copy + target + "\r\n")->status(), 404) << target;
  }
  // Nothing was made outside the root, and the source is still there, so the refused MOVEs removed
  // nothing.
  EXPECT_FALSE(fs::exists(documents + "/77/stolen"));
  EXPECT_FALSE(fs::exists(fs::path(documents).parent_path() / "stolen"));
  EXPECT_TRUE(fs::exists(root + "/dir/a.txt"));
  // A sibling folder whose name begins with the root's name ("7" and "77") is outside too.
  EXPECT_EQ(request("COPY", "/dir/a.txt", copy + "/../77/secret\r\n")->status(), 404);
  // The refused COPY did not overwrite the sibling's file.
  EXPECT_EQ(readFile(documents + "/77/secret"), "secret");
}

TEST_F(DAVConnectionTest, TheRootCannotBeDeletedMovedOrOverwritten) {
  std::string destination = "Destination: http://" + host();
  EXPECT_EQ(request("DELETE", "/")->status(), 403);
  // Moving the root into one of its own folders is refused.
  EXPECT_EQ(request("MOVE", "/", destination + "/dir/inside\r\n")->status(), 403);
  // Copying a folder into its own subtree is refused too, like copying a file onto the root.
  EXPECT_EQ(
      request("COPY", "/dir", "Depth: infinity\r\n" + destination + "/dir/sub/x\r\n")->status(),
      403);
  EXPECT_EQ(request("COPY", "/dir/a.txt", "Depth: infinity\r\n" + destination + "/\r\n")->status(),
            403);
  // PUT onto the root or onto a folder gives 405.
  EXPECT_EQ(request("PUT", "/", "", "flat")->status(), 405);
  EXPECT_EQ(request("PUT", "/dir", "", "flat")->status(), 405);
  EXPECT_EQ(readFile(root + "/dir/sub/deep.txt"), "deep");
  EXPECT_TRUE(fs::is_directory(root + "/dir"));
}

TEST_F(DAVConnectionTest, DeleteRemovesFilesAndFoldersAndAnswersNotFoundForMissingOnes) {
  // DELETE removes a folder with everything in it. A second DELETE of the same file gives 404.
  EXPECT_EQ(request("DELETE", "/dir/sub")->status(), 200);
  EXPECT_FALSE(fs::exists(root + "/dir/sub"));
  EXPECT_EQ(request("DELETE", "/dir/a.txt")->status(), 200);
  EXPECT_EQ(request("DELETE", "/dir/a.txt")->status(), 404);
}

// The share answers only this device's names too: a page whose name was rebound to 127.0.0.1
// neither reads, lists, writes nor removes anything (each 403, the files as they were).
TEST_F(DAVConnectionTest, TheShareAnswersNoOtherHostsName) {
  // One Host name without a port and one with the share's own port: the right port alone does not
  // make a name local.
  for (const std::string& name :
       {std::string("attacker.test"), "evil.example:" + std::to_string(port)}) {
    for (const char* method : {"PUT", "DELETE", "PROPFIND", "MKCOL", "GET"}) {
      RawClient client(port);
      // PUT and MKCOL get targets that do not exist yet, so that any accepted request would leave
      // something behind.
      const std::string target = method == std::string("PUT")     ? "/dir/new.txt"
                                 : method == std::string("MKCOL") ? "/dir/made"
                                                                  : "/dir/a.txt";
      client.send(std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + name +
                  "\r\nDepth: 1\r\nContent-Length: 0\r\n\r\n");
      auto reply = client.readReply();
      ASSERT_TRUE(reply) << method << " " << name;
      EXPECT_EQ(reply->status(), 403) << method << " " << name;
      EXPECT_EQ(reply->body, "") << method << " " << name;
    }
  }
  EXPECT_EQ(readFile(root + "/dir/a.txt"), "hello");
  EXPECT_FALSE(fs::exists(root + "/dir/new.txt"));
  EXPECT_FALSE(fs::exists(root + "/dir/made"));
}

TEST_F(DAVConnectionTest, LockGrantsExclusiveWriteLocksAndEscapesTheOwner) {
  const std::string body =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
      "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner><D:href>a&amp;b&lt;/D:href&gt;"
      "&lt;x/&gt;</D:href></D:owner></D:lockinfo>";
  // LOCK on a file that does not exist yet, with a Timeout of 60 seconds.
  auto reply = request("LOCK", "/new.txt", "Depth: 0\r\nTimeout: Second-60\r\n", body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_TRUE(fs::is_regular_file(root + "/new.txt")) << "LOCK creates the file";
  EXPECT_EQ(fs::file_size(root + "/new.txt"), 0u);
  // The owner comes back with its escaping intact, the timeout as sent, and a urn:uuid token made
  // of 36 uppercase hex digits and hyphens.
  std::regex expected(
      "<\\?xml version=\"1.0\" encoding=\"utf-8\" \\?><D:prop xmlns:D=\"DAV:\">\n"
      "<D:lockdiscovery>\n<D:activelock>\n<D:locktype><D:write/></D:locktype>\n"
      "<D:lockscope><D:exclusive/></D:lockscope>\n<D:depth>0</D:depth>\n"
      "<D:owner><D:href>a&amp;b&lt;/D:href&gt;&lt;x/&gt;</D:href></D:owner>\n"
      "<D:timeout>Second-60</D:timeout>\n"
      "<D:locktoken><D:href>urn:uuid:[0-9A-F-]{36}</D:href></D:locktoken>\n"
      "</D:activelock>\n</D:lockdiscovery>\n</D:prop>");
  EXPECT_TRUE(std::regex_match(reply->body, expected)) << reply->body;

  // A "Depth: infinity" lock on a file is refused with 403.
  EXPECT_EQ(request("LOCK", "/dir/a.txt", "Depth: infinity\r\n", body)->status(), 403);
  // UNLOCK answers 204 for the token "urn:uuid:x", 400 when no Lock-Token header is sent, and 404
  // for a missing file.
  EXPECT_EQ(request("UNLOCK", "/new.txt", "Lock-Token: <urn:uuid:x>\r\n")->status(), 204);
  EXPECT_EQ(request("UNLOCK", "/new.txt")->status(), 400);
  EXPECT_EQ(request("UNLOCK", "/missing.txt", "Lock-Token: <urn:uuid:x>\r\n")->status(), 404);
}

// Whether `text` is a well-formed XML document, read strictly.
bool isWellFormedXML(const std::string& text) {
  // NONET keeps the parser off the network, and the two NO flags keep it from printing. A null
  // document means the text is not well-formed XML.
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!document) return false;
  xmlFreeDoc(document);
  return true;
}

TEST_F(DAVConnectionTest, LockAnswersOnlyATimeoutItParsedAndRefusesOtherTimeoutsAndOwners) {
  // The owner is inserted into the body as it is.
  const auto lockBody = [](const std::string& owner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope>"
           "<D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype><D:owner><D:href>" +
           owner + "</D:href></D:owner></D:lockinfo>";
  };
  struct Case {
    std::string timeout;  // the header's value; none when empty
    std::string owner;
    int status;
    std::string answered;  // the timeout element's text in a granted lock; none when empty
  };
  // Traces: "infinite, Second-5" takes the first item, matched without regard to case, and answers
  // "Infinite". "Second-5 ,, Infinite" skips the empty items and answers "Second-5". "second-0007"
  // answers "Second-7". 4294967295 is accepted, while 4294967296 gives 400. An empty timeout sends
  // no header and gets no timeout element back. Status 0 marks owners whose outcome is left open.
  const Case cases[] = {
      {"Second-60", "me", 200, "Second-60"},
      {"infinite, Second-5", "me", 200, "Infinite"},
      {"Second-5 ,, Infinite", "me", 200, "Second-5"},
      {"second-0007", "me", 200, "Second-7"},
      {"Second-4294967295", "me", 200, "Second-4294967295"},
      {"", "\xe4\xbc\x9a\xe8\xae\xa1", 200, ""},
      {"Second-60<x>", "me", 400, ""},
      {"Second-6\t0", "me", 400, ""},
      {"Second-\xff", "me", 400, ""},
      {"Second-60\xc3\x28", "me", 400, ""},
      {"Infinite\xe2\x80", "me", 400, ""},
      {"Second-4294967296", "me", 400, ""},
      {"Second-+5", "me", 400, ""},
      {"Second-", "me", 400, ""},
      {"Seconds-5", "me", 400, ""},
      {"Infinite, 5", "me", 400, ""},
      {" , ", "me", 400, ""},
      {"",
       "a\xc3\x28"
       "b",
       0, ""},
      {"", "a&#1;b", 0, ""},
      {"",
       "a\xef\xbf\xbf"
       "b",
       0, ""},
  };
  int made = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE("Timeout \"" + test.timeout + "\", owner \"" + test.owner + "\"");
    // Each case locks its own file, so a file created by one case cannot hide a refusal in the
    // next.
    const std::string target = "/lock" + std::to_string(++made) + ".txt";
    std::string headers = "Depth: 0\r\n";
    if (!test.timeout.empty()) headers += "Timeout: " + test.timeout + "\r\n";
    auto reply = request("LOCK", target, headers, lockBody(test.owner));
    ASSERT_TRUE(reply);
    // An owner the XML reader itself cannot take may be refused or dropped, never echoed raw.
    if (test.status != 0) {
      EXPECT_EQ(reply->status(), test.status);
    }
    // Any refusal must still be a real status and must not create the file.
    if (reply->status() != 200) {
      EXPECT_NE(reply->status(), 0);
      EXPECT_FALSE(fs::exists(root + target)) << "a refused lock makes no file";
      continue;
    }
    // A granted reply must parse as XML, so the owner must have been escaped or left out.
    EXPECT_TRUE(isWellFormedXML(reply->body)) << reply->body;
    const std::size_t open = reply->body.find("<D:timeout>");
    if (test.answered.empty()) {
      EXPECT_EQ(open, std::string::npos) << reply->body;
    } else {
      EXPECT_NE(reply->body.find("<D:timeout>" + test.answered + "</D:timeout>"), std::string::npos)
          << reply->body;
    }
  }
}

// --- Uploads ----------------------------------------------------------------------------------

// Records where each body was collected.
class RecordingDAVConnection : public DAVConnection {
  CH_SHARED_OBJECT(RecordingDAVConnection)

 public:
  // Connections run on the server's threads, hence atomics. They are static because every
  // connection object adds to the same counts, and DAVUploadTest resets them in its SetUp.
  static inline std::atomic<int> bodiesInFiles{0};
  static inline std::atomic<int> bodiesInMemory{0};

 protected:
  using DAVConnection::DAVConnection;
  // The base call chooses where the body goes. A std::string body is counted as collected in a
  // file, and platform::Bytes as kept in memory.
  void prepareForBodyWithSize(std::uint64_t contentLength) override {
    DAVConnection::prepareForBodyWithSize(contentLength);
    if (std::holds_alternative<std::string>(requestContentBody)) ++bodiesInFiles;
    if (std::holds_alternative<platform::Bytes>(requestContentBody)) ++bodiesInMemory;
  }
};

class DAVUploadTest : public DAVConnectionTest {
 protected:
  // The fixture's server is replaced by one whose connections count where bodies go, and the
  // counts are reset once it is up.
  void SetUp() override {
    DAVConnectionTest::SetUp();
    server->stop();
    server = httpservertest::startServer(
        root, &HTTPConnection::initWithAsyncSocket<RecordingDAVConnection>);
    ASSERT_TRUE(server);
    port = server->listeningPort();
    RecordingDAVConnection::bodiesInFiles = 0;
    RecordingDAVConnection::bodiesInMemory = 0;
  }
  // Counts what remains in the upload folder; a folder that does not exist counts as 0.
  std::size_t uploadsLeft() const {
    std::string folder = platform::Paths::temporary() + "/DAVUploads";
    if (!fs::is_directory(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
};

TEST_F(DAVUploadTest, OneMebibyteStaysInMemoryAndOneByteMoreGoesToATemporaryFile) {
  // Exactly 1048576 bytes stay in memory, and a PUT that creates the file answers 201.
  const std::string exact = httpservertest::patternBytes(1048576, 3);
  auto first = request("PUT", "/up.bin", "", exact);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status(), 201);
  EXPECT_EQ(RecordingDAVConnection::bodiesInMemory, 1);
  EXPECT_EQ(RecordingDAVConnection::bodiesInFiles, 0);
  EXPECT_EQ(readFile(root + "/up.bin"), exact);

  // One more byte moves the body to a temporary file, and replacing the existing file answers 200.
  const std::string more = httpservertest::patternBytes(1048577, 4);
  auto second = request("PUT", "/up.bin", "", more);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status(), 200);
  EXPECT_EQ(RecordingDAVConnection::bodiesInFiles, 1);
  EXPECT_EQ(readFile(root + "/up.bin"), more);
  // The temporary file may be removed only after the reply, so the test waits for the folder to
  // empty.
  EXPECT_TRUE(testsupport::runUntil([&] { return uploadsLeft() == 0; }, 20));
  struct stat attributes {};
  ASSERT_EQ(::stat((platform::Paths::temporary() + "/DAVUploads").c_str(), &attributes), 0);
  // The upload folder is readable and writable by its owner only.
  EXPECT_EQ(attributes.st_mode & 0777, 0700u);
}

TEST_F(DAVUploadTest, AChunkedUploadGoesToATemporaryFile) {
  RawClient client(port);
  // Two chunks of 0xa = 10 and 5 bytes, the second with an extension, then the last chunk and a
  // trailer. They store as the 15 bytes "0123456789abcde".
  client.send(
      "PUT /chunked.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "a\r\n0123456789\r\n5;ext=1\r\nabcde\r\n0\r\nX-Trailer: 1\r\n\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 201);
  EXPECT_EQ(readFile(root + "/chunked.txt"), "0123456789abcde");
  EXPECT_EQ(RecordingDAVConnection::bodiesInFiles, 1);
  EXPECT_TRUE(testsupport::runUntil([&] { return uploadsLeft() == 0; }, 20));
}

TEST_F(DAVUploadTest, UploadsThatCannotBeStoredAreRefusedAndLeaveNoTemporaryFile) {
  const std::string big = httpservertest::patternBytes(1048577, 5);
  // A body collected in a file for a folder that does not exist gives 403, and a PUT with
  // Content-Range gives 400.
  EXPECT_EQ(request("PUT", "/missing/up.bin", "", big)->status(), 403);
  EXPECT_EQ(request("PUT", "/up.bin", "Content-Range: bytes 0-1/2\r\n", "ab")->status(), 400);
  EXPECT_FALSE(fs::exists(root + "/up.bin"));
  EXPECT_TRUE(testsupport::runUntil([&] { return uploadsLeft() == 0; }, 20));

  // The upload folder cannot be made (a file holds its name): nothing can be received.
  fs::remove_all(platform::Paths::temporary() + "/DAVUploads");
  writeFile(platform::Paths::temporary() + "/DAVUploads", "in the way");
  auto refused = request("PUT", "/up.bin", "", big);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 403);
  EXPECT_FALSE(fs::exists(root + "/up.bin"));
}

TEST_F(DAVUploadTest, AnUploadCutOffMidwayLeavesNoTemporaryFile) {
  {
    RawClient client(port);
    // Only 1500000 of the 2000000 announced bytes are sent. The test waits until they are being
    // collected in a file.
    client.send("PUT /cut.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n" +
                httpservertest::patternBytes(1500000, 6));
    ASSERT_TRUE(testsupport::runUntilWatching([&] { return uploadsLeft() == 1; }, 20));
  }
  // Closing the connection midway must remove that file and must not create the target.
  EXPECT_TRUE(testsupport::runUntilWatching([&] { return uploadsLeft() == 0; }, 20));
  EXPECT_FALSE(fs::exists(root + "/cut.bin"));
}

TEST_F(DAVConnectionTest, XmlBodiesAboveOneMebibyteAreRefusedWith413) {
  for (const char* method : {"PROPFIND", "LOCK", "MKCOL"}) {
    RawClient client(port);
    // Only the head: the refusal must not wait for (or hold) the body.
    client.send(std::string(method) + " /dir/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                std::to_string(1048577) + "\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->status(), 413) << method;
    EXPECT_TRUE(client.closedByServer()) << method;
  }
  // 0x80000 = 524288 bytes, followed by a chunk size of 0x80001 = 524289, announce 1048577 bytes
  // in all, one past 1 MiB. The 413 must come from that size line alone.
  RawClient chunked(port);
  chunked.send("LOCK /dir/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
               std::string("80000\r\n") + std::string(0x80000, ' ') + "\r\n80001\r\n");
  auto reply = chunked.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 413);
}

// A chunked body of any method is read off the socket (within the cap of its method), so the
// request pipelined behind it is answered, not mistaken for a head made of body bytes.
TEST_F(DAVConnectionTest, ChunkedBodiesAreReadSoThePipelinedRequestBehindIsAnswered) {
  const std::string body(kPropBody);
  std::ostringstream secondSize;
  // kPropBody is cut into a first chunk of 0x28 = 40 bytes and a second chunk, with an extension,
  // holding the rest.
  secondSize << std::hex << body.size() - 40;
  const std::string chunks = "28\r\n" + body.substr(0, 40) + "\r\n" + secondSize.str() +
                             ";ext=1\r\n" + body.substr(40) + "\r\n0\r\n\r\n";
  struct Case {
    const char* method;
    const char* target;
    std::string headers;
    int status;
  };
  const std::string destination = "Destination: http://" + host() + "/dir/copy.txt\r\n";
  // The order matters: COPY makes dir/copy.txt, MOVE turns it into /moved.txt, and DELETE removes
  // it. Each request carries the same chunked PROPFIND text, followed by a pipelined GET.
  for (const Case& c :
       {Case{"PROPFIND", "/dir/a.txt", "Depth: 0\r\n", 207}, Case{"MKCOL", "/newdir", "", 200},
        Case{"OPTIONS", "/", "", 200}, Case{"UNLOCK", "/dir/a.txt", "Lock-Token: <x>\r\n", 204},
        Case{"COPY", "/dir/a.txt", destination + "Depth: infinity\r\n", 201},
        Case{"MOVE", "/dir/copy.txt", "Destination: http://" + host() + "/moved.txt\r\n", 201},
        Case{"DELETE", "/moved.txt", "", 200}}) {
    RawClient client(port);
    client.send(std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: " + host() + "\r\n" +
                c.headers + "Transfer-Encoding: chunked\r\n\r\n" + chunks +
                "GET /dir/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << c.method;
    EXPECT_EQ(reply->status(), c.status) << c.method;
    // The second reply must be the GET's "hello", which shows the whole chunked body was consumed.
    auto next = client.readReply();
    ASSERT_TRUE(next) << c.method;
    EXPECT_EQ(next->status(), 200) << c.method;
    EXPECT_EQ(next->body, "hello") << c.method;
  }
  EXPECT_TRUE(fs::is_directory(root + "/newdir"));
  EXPECT_FALSE(fs::exists(root + "/moved.txt"));
}

// A chunked PROPFIND is an XML body like the others: past 1 MiB it is refused, not held.
TEST_F(DAVConnectionTest, AChunkedPropfindAboveOneMebibyteIsRefusedWith413) {
  RawClient client(port);
  client.send(
      "PROPFIND /dir/ HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 0\r\nTransfer-Encoding: "
      "chunked\r\n\r\n" +
      std::string("80000\r\n") + std::string(0x80000, ' ') + "\r\n80001\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 413);
  EXPECT_TRUE(client.closedByServer());
}

// A share whose folder lies on another file system than the temporary folder (tmpfs in
// /dev/shm against the test home's disk): uploads collected in a file cannot be renamed there.
TEST_F(DAVUploadTest, UploadsReachAShareOnAnotherFileSystem) {
  struct stat temporary {
  }, shm{};
  DAVConnection::uploadFolder();
  // Skipped unless /dev/shm exists and lies on another device than the temporary folder.
  if (::stat("/dev/shm", &shm) != 0 ||
      ::stat(platform::Paths::temporary().c_str(), &temporary) != 0 ||
      shm.st_dev == temporary.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string otherRoot = "/dev/shm/chengheng-dav-XXXXXX";
  ASSERT_TRUE(::mkdtemp(otherRoot.data()));
  // The server is restarted on a root under /dev/shm.
  server->stop();
  server = httpservertest::startServer(
      otherRoot, &HTTPConnection::initWithAsyncSocket<RecordingDAVConnection>);
  ASSERT_TRUE(server);
  port = server->listeningPort();

  // Both bodies go through temporary files: one byte over 1 MiB, and a chunked one.
  const std::string big = httpservertest::patternBytes(1048577, 8);
  auto put = request("PUT", "/big.bin", "", big);
  RawClient client(port);
  client.send(
      "PUT /chunked.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "a\r\n0123456789\r\n0\r\n\r\n");
  auto chunked = client.readReply();
  // Everything is read and the /dev/shm folder removed before any ASSERT, since a failing ASSERT
  // returns and would leave the folder behind.
  const std::string bigStored = readFile(otherRoot + "/big.bin");
  const std::string chunkedStored = readFile(otherRoot + "/chunked.txt");
  struct stat stored {};
  const int statStatus = ::stat((otherRoot + "/big.bin").c_str(), &stored);
  std::size_t entries = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(otherRoot), fs::directory_iterator()));
  fs::remove_all(otherRoot);

  ASSERT_TRUE(put && chunked);
  EXPECT_EQ(put->status(), 201);
  EXPECT_EQ(chunked->status(), 201);
  EXPECT_EQ(RecordingDAVConnection::bodiesInFiles, 2);
  EXPECT_TRUE(bigStored == big);
  EXPECT_EQ(chunkedStored, "0123456789");
  ASSERT_EQ(statStatus, 0);
  // The stored file gets mode 0644.
  EXPECT_EQ(stored.st_mode & 0777, 0644u);
  EXPECT_EQ(entries, 2u);  // no temporary sibling left behind
  EXPECT_TRUE(testsupport::runUntil([&] { return uploadsLeft() == 0; }, 20));
}

TEST_F(DAVUploadTest, GetServesFilesLargerThanSixteenMebibytesWholeAndByRange) {
  // One byte past 16 MiB (16777217 bytes).
  const std::string large = httpservertest::patternBytes(16777217, 7);
  writeFile(root + "/large.bin", large);
  // No Content-Length is sent with the GET.
  auto reply = request("GET", "/large.bin", "", "", false);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->body.size(), large.size());
  EXPECT_TRUE(reply->body == large);
  RawClient client(port);
  // A range from 16777200 to the end gives the last 17 bytes with 206.
  client.send("GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=16777200-\r\n\r\n");
  auto range = client.readReply();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status(), 206);
  EXPECT_EQ(range->body, large.substr(16777200));
}

}  // namespace
