// The further response kinds: bytes in memory, redirects, files read off the connection queue,
// and text templates sent in chunked coding, served over loopback and fetched with curl.

#include <gtest/gtest.h>

#include <filesystem>

#include "HttpServerTestSupport.h"
#include "httpserver/core/HTTPAsyncFileResponse.h"
#include "httpserver/core/HTTPConnection.h"
#include "httpserver/core/HTTPDataResponse.h"
#include "httpserver/core/HTTPDynamicFileResponse.h"
#include "httpserver/core/HTTPRedirectResponse.h"
#include "httpserver/core/HTTPServer.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;

// "/redirect" redirects, "*.tmpl" is a template, "*.async" is read asynchronously.
class ResponseConnection : public HTTPConnection {
  CH_SHARED_OBJECT(ResponseConnection)

 protected:
  using HTTPConnection::HTTPConnection;
  // Paths not caught here fall through to the base class, so every other file gets the server's
  // ordinary response.
  std::shared_ptr<HTTPResponse> httpResponseForMethod(
      const std::string& method, const std::optional<std::string>& path) override {
    // The redirect is chosen from the raw path before any file lookup, so it needs no file on
    // disk.
    if (path == "/redirect") return std::make_shared<HTTPRedirectResponse>("/x.ts");
    // Without a file path, both suffix checks are skipped and the base class answers.
    std::optional<std::string> file = filePathForURI(path, false);
    if (file && file->ends_with(".tmpl")) {
      // "long" is 1,000 bytes, far longer than its 8-byte key. "count" is a number rather than
      // text.
      platform::Dictionary values;
      values["name"] = platform::Value("chengheng");
      values["long"] = platform::Value(std::string(1000, 'L'));
      values["count"] = platform::Value(42);
      return HTTPDynamicFileResponse::initWithFilePath(file, weak_from_this(), "%%", values);
    }
    if (file && file->ends_with(".async"))
      return HTTPAsyncFileResponse::initWithFilePath(file, weak_from_this());
    return HTTPConnection::httpResponseForMethod(method, path);
  }
};

class ResponsesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is made afresh for each test inside the TempHome's documents. Its x.ts is the
    // redirect's target.
    root = platform::Paths::documents() + "/7";
    std::filesystem::create_directories(root);
    testsupport::writeFile(root + "/x.ts", "x");
    server =
        httpservertest::startServer(root, &HTTPConnection::initWithAsyncSocket<ResponseConnection>);
    ASSERT_TRUE(server);
    port = server->listeningPort();
  }
  void TearDown() override {
    // Guarded because SetUp may have failed before any server was started.
    if (server) server->stop();
  }
  std::string curl(const std::string& path) {
    // curl -s prints only the body, so the tests compare against the body alone.
    return httpservertest::run("curl -s http://127.0.0.1:" + std::to_string(port) + path).output;
  }

  // Declared first, so it is destroyed last, after the server object.
  testsupport::TempHome home;
  std::string root;
  std::shared_ptr<HTTPServer> server;
  std::uint16_t port = 0;
};

// Offset 1 skips "a". A read of 3 gives "bcd". A read of 10 gets only the one byte left, "e", and
// then the response is done.
TEST(HTTPDataResponseTest, ServesItsBytesFromTheOffset) {
  HTTPDataResponse response(platform::Bytes{'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(response.contentLength(), 5u);
  response.setOffset(1);
  EXPECT_EQ(response.readDataOfLength(3), (platform::Bytes{'b', 'c', 'd'}));
  EXPECT_FALSE(response.isDone());
  EXPECT_EQ(response.readDataOfLength(10), (platform::Bytes{'e'}));
  EXPECT_TRUE(response.isDone());
}

TEST_F(ResponsesTest, ARedirectIsA302WithOnlyALocation) {
  RawClient client(port);
  client.send("GET /redirect HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 302);
  EXPECT_EQ(reply->header("Location"), "/x.ts");
  // A redirect carries no body, so its length is zero.
  EXPECT_EQ(reply->header("Content-Length"), "0");
  EXPECT_EQ(reply->body, "");
}

TEST_F(ResponsesTest, AnAsynchronousFileIsServedWholeAndInRanges) {
  // 300,000 bytes is more than two 128 KiB reads, so the whole-file reply comes from several
  // reads.
  const std::string bytes = httpservertest::patternBytes(300000, 9);
  testsupport::writeFile(root + "/big.async", bytes);
  testsupport::writeFile(root + "/empty.async", "");
  RawClient client(port);
  client.send("GET /big.async HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto whole = client.readReply();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == bytes);
  // Each range's ten bytes must appear somewhere in the 206 body, whatever framing lies between
  // the two parts.
  client.send(
      "GET /big.async HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-19,200000-200009\r\n\r\n");
  auto ranges = client.readReply();
  ASSERT_TRUE(ranges);
  EXPECT_EQ(ranges->status(), 206);
  EXPECT_NE(ranges->body.find(bytes.substr(10, 10)), std::string::npos);
  EXPECT_NE(ranges->body.find(bytes.substr(200000, 10)), std::string::npos);
  client.send("GET /empty.async HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto empty = client.readReply();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->header("Content-Length"), "0");
}

TEST_F(ResponsesTest, ATemplateReplacesKnownKeysAndKeepsUnknownOnes) {
  testsupport::writeFile(root + "/page.tmpl",
                         "Hello %%name%%, %%count%% times; %%missing%% stays; %%long%%!");
  // "%%missing%%" has no value, so it is sent unchanged.
  EXPECT_EQ(curl("/page.tmpl"),
            "Hello chengheng, 42 times; %%missing%% stays; " + std::string(1000, 'L') + "!");
  RawClient client(port);
  client.send("GET /page.tmpl HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Only the status line is read: "HTTP/1.1 200 OK\r\n" is exactly 17 bytes.
  std::string head = client.readBytes(17).value_or("");
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\n");
}

TEST_F(ResponsesTest, ATemplateKeySplitBetweenReadsIsStillReplaced) {
  // The connection asks for 128 KiB at a time: put keys across that line, and many values
  // longer than their keys so the buffer grows.
  std::string text(131072 - 5, '.');
  // 131,067 dots put the 8-byte "%%name%%" across the 131,072-byte line, with 5 bytes before it
  // and 3 after.
  text += "%%name%%";
  std::string expected(131072 - 5, '.');
  expected += "chengheng";
  // Each 8-byte "%%long%%" becomes 1,000 bytes. Over 300 keys, the output grows by 297,600 bytes
  // beyond the input.
  for (int i = 0; i < 300; ++i) {
    text += "<%%long%%>";
    expected += "<" + std::string(1000, 'L') + ">";
  }
  // This puts "%%count%%" at byte 265,147, inside the third 128 KiB read.
  text += std::string(131072, '-') + "%%count%%";
  expected += std::string(131072, '-') + "42";
  testsupport::writeFile(root + "/split.tmpl", text);
  std::string served = curl("/split.tmpl");
  // Sizes are compared first, so a mismatch shows two lengths instead of two strings of hundreds
  // of kilobytes.
  EXPECT_EQ(served.size(), expected.size());
  EXPECT_TRUE(served == expected);
}

}  // namespace
