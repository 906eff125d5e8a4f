// The connection's extension points over loopback: request bodies of known length and chunked,
// their size cap and idle timeout, Digest and Basic authentication with nonces on the clock,
// query parameters, and the Authorization header parser.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "HttpServerTestSupport.h"
#include "httpserver/core/HTTPAuthenticationRequest.h"
#include "httpserver/core/HTTPConnection.h"
#include "httpserver/core/HTTPDataResponse.h"
#include "httpserver/core/HTTPServer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;
using httpservertest::Reply;

// A connection that takes POST bodies, answers them with the pieces it was handed, protects
// "/secret" with alice's password, and caps bodies at 100 bytes.
class BodyConnection : public HTTPConnection {
  CH_SHARED_OBJECT(BodyConnection)

 public:
  static bool recentNonce(const std::string& n) { return hasRecentNonce(n); }
  using HTTPConnection::parseParams;
  static inline std::atomic<bool> digest{true};
  static inline std::atomic<int> bodiesStarted{0};

 protected:
  using HTTPConnection::HTTPConnection;
  bool supportsMethod(const std::string& method, const std::string& path) override {
    return method == "POST" || HTTPConnection::supportsMethod(method, path);
  }
  std::uint64_t maxRequestBodySize() override { return 100; }
  bool isPasswordProtected(const std::string& path) override {
    return path.rfind("/secret", 0) == 0;
  }
  bool useDigestAccessAuthentication() override { return digest; }
  std::string realm() override { return "media@chengheng"; }
  std::optional<std::string> passwordForUser(const std::string& user) override {
    if (user == "alice") return std::string("wonder:land");
    return std::nullopt;
  }
  void prepareForBodyWithSize(std::uint64_t size) override {
    ++bodiesStarted;
    pieces_ = size == UINT64_MAX ? "chunked:" : std::to_string(size) + ":";
  }
  void processBodyData(const SocketData& data) override {
    pieces_ += std::to_string(data.length()) + ",";
    body_ += data.toString();
  }
  void finishBody() override { pieces_ += "end"; }
  std::shared_ptr<HTTPResponse> httpResponseForMethod(
      const std::string& method, const std::optional<std::string>& path) override {
    if (method == "POST") {
      std::string text = pieces_ + "|" + body_;
      body_.clear();
      return std::make_shared<HTTPDataResponse>(platform::Bytes(text.begin(), text.end()));
    }
    if (path && path->rfind("/params", 0) == 0) {
      std::string text;
      if (std::optional<platform::Dictionary> params = parseGetParams()) {
        for (const auto& [key, value] : *params)
          text += key + "=" + (value.isNull() ? "(null)" : value.stringValue()) + ";";
      } else {
        text = "none";
      }
      return std::make_shared<HTTPDataResponse>(platform::Bytes(text.begin(), text.end()));
    }
    if (path && path->rfind("/secret", 0) == 0) {
      std::string text = "secret for " + method;
      return std::make_shared<HTTPDataResponse>(platform::Bytes(text.begin(), text.end()));
    }
    return HTTPConnection::httpResponseForMethod(method, path);
  }

 private:
  std::string pieces_;
  std::string body_;
};

class HTTPConnectionExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BodyConnection::digest = true;
    root = platform::Paths::documents() + "/7";
    std::filesystem::create_directories(root);
    testsupport::writeFile(root + "/x.ts", "x");
  }
  void start() {
    server =
        httpservertest::startServer(root, &HTTPConnection::initWithAsyncSocket<BodyConnection>);
    ASSERT_TRUE(server);
    port = server->listeningPort();
  }
  void TearDown() override {
    if (server) server->stop();
  }

  testsupport::TempHome home;
  std::string root;
  std::shared_ptr<HTTPServer> server;
  std::uint16_t port = 0;
};

std::optional<Reply> get(RawClient& client, const std::string& target, const std::string& extra) {
  client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
  return client.readReply();
}

// --- Bodies -----------------------------------------------------------------------------------

TEST_F(HTTPConnectionExtensionsTest, ABodyOfKnownLengthIsHandedOverAndTheConnectionStays) {
  start();
  RawClient client(port);
  client.send("POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\nhello world");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->body, "11:11,end|hello world");
  client.send("POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  auto empty = client.readReply();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "0:end|");
}

TEST_F(HTTPConnectionExtensionsTest, AChunkedBodyIsHandedOverChunkByChunk) {
  start();
  RawClient client(port);
  client.send(
      "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "a\r\n0123456789\r\n5;name=value\r\nabcde\r\n0\r\nTrailer: x\r\n\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->body, "chunked:10,5,end|0123456789abcde");
}

TEST_F(HTTPConnectionExtensionsTest, BadChunkFramingIsABadRequest) {
  start();
  for (const char* body : {"a\r\n0123456789XX5\r\nabcde\r\n0\r\n\r\n", "zz\r\n", "-1\r\n",
                           " 5\r\nabcde\r\n0\r\n\r\n", "fffffffffffffffffff\r\n"}) {
    RawClient client(port);
    client.send(
        std::string("POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n") +
        body);
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->status(), 400) << body;
    EXPECT_TRUE(client.closedByServer()) << body;
  }
}

TEST_F(HTTPConnectionExtensionsTest, BodiesAboveTheCapAreRefusedWith413) {
  start();
  {
    RawClient client(port);
    client.send("POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 101\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 413);
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());
  }
  {
    RawClient client(port);
    client.send(
        "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "40\r\n" +
        std::string(64, 'a') + "\r\n40\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 413);
    EXPECT_TRUE(client.closedByServer());
  }
  RawClient client(port);
  client.send("POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n" +
              std::string(100, 'b'));
  EXPECT_EQ(client.readReply()->status(), 200);
}

TEST_F(HTTPConnectionExtensionsTest, ALengthOfAllOnesIsTooLongRatherThanChunked) {
  start();
  RawClient client(port);
  // The largest 64-bit length, followed by bytes that would pass for a chunked body.
  client.send(
      "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 18446744073709551615\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 413);
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(HTTPConnectionExtensionsTest, ABodyThatStopsArrivingEndsTheConnectionAfterThirtySeconds) {
  platform::ScopedManualClock clock;
  BodyConnection::bodiesStarted = 0;
  start();
  const std::string head = "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc";

  RawClient patient(port);
  patient.send(head);
  // Counted on the connection's own queue, which tells the main loop nothing.
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return BodyConnection::bodiesStarted == 1; }));
  clock->advanceSeconds(29);
  patient.send("defghij");
  auto reply = patient.readReply();
  ASSERT_TRUE(reply) << "29 s without a byte is still within the limit";
  EXPECT_EQ(reply->body, "10:10,end|abcdefghij");

  RawClient stalled(port);
  stalled.send(head);
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return BodyConnection::bodiesStarted == 2; }));
  bool closed = false;
  for (int i = 0; i < 5 && !closed; ++i) {
    clock->advanceSeconds(31);
    // The idle kept-alive connection ends too, by its head-line timeout.
    closed =
        testsupport::runUntilWatching([&] { return server->numberOfHTTPConnections() == 0; }, 2);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(stalled.closedByServer());
}

// --- Parameters -------------------------------------------------------------------------------

TEST(HTTPConnectionParams, ParseParamsSkipsEmptyAndKeylessPartsAndDecodesEscapes) {
  platform::Dictionary params =
      BodyConnection::parseParams("a=1&&b=%41&=x&c&d=1+2&e=%zz&%zz=3&a=2");
  EXPECT_EQ(params.size(), 4u);
  EXPECT_EQ(params["a"].stringValue(), "2");
  EXPECT_EQ(params["b"].stringValue(), "A");
  EXPECT_EQ(params["d"].stringValue(), "1+2");
  EXPECT_TRUE(params["e"].isNull());
}

TEST_F(HTTPConnectionExtensionsTest, TheRequestQueryIsParsedLikeAnyParameterText) {
  start();
  RawClient client(port);
  EXPECT_EQ(get(client, "/params?b=%E5%AD%A6&a=1+1&bad=%zz", "")->body,
            "a=1+1;b=\xE5\xAD\xA6;bad=(null);");
  EXPECT_EQ(get(client, "/params", "")->body, "none");
  EXPECT_EQ(get(client, "/params?", "")->body, "");
}

// --- Authentication ---------------------------------------------------------------------------

struct Challenge {
  std::string realm;
  std::string nonce;
  bool stale = false;
};

std::optional<Challenge> challengeOf(const Reply& reply) {
  std::optional<std::string> header = reply.header("WWW-Authenticate");
  if (!header) return std::nullopt;
  std::smatch match;
  std::regex digest(
      R"re(Digest realm="([^"]*)", qop="auth", nonce="([0-9A-F-]{36})"(, stale=TRUE)?)re");
  if (!std::regex_match(*header, match, digest)) return std::nullopt;
  return Challenge{match[1], match[2], match[3].matched};
}

std::string digestHeader(const std::string& nonce, const std::string& nc,
                         const std::string& uri = "/secret/a",
                         const std::string& password = "wonder:land",
                         const std::string& method = "GET") {
  std::string ha1 = platform::md5Hex("alice:media@chengheng:" + password);
  std::string ha2 = platform::md5Hex(method + ":" + uri);
  std::string response = platform::md5Hex(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
  // cnonce comes before nonce on purpose: "nonce" must not be found inside "cnonce".
  return "Authorization: Digest username=\"alice\", realm=\"media@chengheng\", cnonce=\"c0ffee\", "
         "nonce=\"" +
         nonce + "\", uri=\"" + uri + "\", qop=auth, nc=" + nc + ", response=\"" + response +
         "\"\r\n";
}

TEST_F(HTTPConnectionExtensionsTest, DigestAcceptsRisingNonceCountsAndRefusesReplays) {
  start();
  RawClient client(port);
  auto first = get(client, "/secret/a", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status(), 401);
  EXPECT_EQ(first->header("Content-Length"), "0");
  std::optional<Challenge> challenge = challengeOf(*first);
  ASSERT_TRUE(challenge) << first->header("WWW-Authenticate").value_or("(none)");
  EXPECT_EQ(challenge->realm, "media@chengheng");
  EXPECT_FALSE(challenge->stale);

  auto ok = get(client, "/secret/a", digestHeader(challenge->nonce, "00000001"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status(), 200);
  EXPECT_EQ(ok->body, "secret for GET");

  auto replay = get(client, "/secret/a", digestHeader(challenge->nonce, "00000001"));
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status(), 401) << "a replayed nonce count is refused";
  auto next = get(client, "/secret/a", digestHeader(challenge->nonce, "00000002"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status(), 200);
}

TEST_F(HTTPConnectionExtensionsTest, DigestRefusesWrongOrIncompleteAnswers) {
  start();
  RawClient client(port);
  std::string nonce = challengeOf(*get(client, "/secret/a", ""))->nonce;
  std::string good = digestHeader(nonce, "00000001");
  struct Case {
    const char* name;
    std::string header;
  };
  const Case cases[] = {
      {"wrong password", digestHeader(nonce, "00000001", "/secret/a", "wrong")},
      {"other uri", digestHeader(nonce, "00000001", "/secret/b")},
      {"unknown nonce", digestHeader("00000000-0000-0000-0000-000000000000", "00000001")},
      {"no nc", std::regex_replace(good, std::regex(", nc=00000001"), "")},
      {"no cnonce", std::regex_replace(good, std::regex("cnonce=\"c0ffee\", "), "")},
      {"no qop", std::regex_replace(good, std::regex("qop=auth, "), "")},
      {"nc not hexadecimal", digestHeader(nonce, "0000000g")},
      {"unknown user", std::regex_replace(good, std::regex("alice"), "bob")},
      {"basic", "Authorization: Basic " + std::string("YWxpY2U6d29uZGVyOmxhbmQ=") + "\r\n"},
  };
  for (const Case& c : cases) {
    auto reply = get(client, "/secret/a", c.header);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status(), 401) << c.name;
  }
  EXPECT_EQ(get(client, "/secret/a", good)->status(), 200) << "no failure adopted the nonce";
}

TEST_F(HTTPConnectionExtensionsTest, ANonceExpiresAfterThreeHundredSecondsAndIsAnsweredStale) {
  platform::ScopedManualClock clock;
  start();
  std::string nonce;
  {
    RawClient client(port);
    nonce = challengeOf(*get(client, "/secret/a", ""))->nonce;
  }
  ASSERT_TRUE(BodyConnection::recentNonce(nonce));
  clock->advanceSeconds(299);
  EXPECT_TRUE(BodyConnection::recentNonce(nonce));
  clock->advanceSeconds(2);
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return !BodyConnection::recentNonce(nonce); }));

  RawClient client(port);
  auto reply = get(client, "/secret/a", digestHeader(nonce, "00000001"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 401);
  std::optional<Challenge> fresh = challengeOf(*reply);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->stale);
  EXPECT_NE(fresh->nonce, nonce);
  EXPECT_EQ(get(client, "/secret/a", digestHeader(fresh->nonce, "00000001"))->status(), 200);
}

TEST_F(HTTPConnectionExtensionsTest, CurlAuthenticatesWithDigest) {
  start();
  httpservertest::CommandResult result = httpservertest::run(
      "curl -s --digest -u 'alice:wonder:land' http://127.0.0.1:" + std::to_string(port) +
      "/secret/a");
  EXPECT_EQ(result.output, "secret for GET");
  result = httpservertest::run(
      "curl -s -o /dev/null -w '%{http_code}' --digest -u alice:nope "
      "http://127.0.0.1:" +
      std::to_string(port) + "/secret/a");
  EXPECT_EQ(result.output, "401");
}

TEST_F(HTTPConnectionExtensionsTest, BasicComparesThePasswordAfterTheFirstColon) {
  BodyConnection::digest = false;
  start();
  RawClient client(port);
  auto challenge = get(client, "/secret/a", "");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->status(), 401);
  EXPECT_EQ(challenge->header("WWW-Authenticate"), "Basic realm=\"media@chengheng\"");
  // alice:wonder:land
  EXPECT_EQ(get(client, "/secret/a", "Authorization: Basic YWxpY2U6d29uZGVyOmxhbmQ=\r\n")->status(),
            200);
  EXPECT_EQ(
      get(client, "/secret/a", "Authorization: basic  YWxpY2U6d29uZGVyOmxhbmQ=  \r\n")->status(),
      200);
  // "alicewonderland" (no colon), alice:wrong, bob:wonder:land
  for (const char* credentials :
       {"YWxpY2V3b25kZXJsYW5k", "YWxpY2U6d3Jvbmc=", "Ym9iOndvbmRlcjpsYW5k"})
    EXPECT_EQ(get(client, "/secret/a", std::string("Authorization: Basic ") + credentials + "\r\n")
                  ->status(),
              401)
        << credentials;
  EXPECT_EQ(get(client, "/x.ts", "")->status(), 200) << "unprotected paths need nothing";
}

// --- The Authorization header -----------------------------------------------------------------

HTTPAuthenticationRequest parse(const std::string& header) {
  HTTPMessage request("GET", "/", "HTTP/1.1");
  request.setHeaderField("Authorization", header);
  return HTTPAuthenticationRequest(request);
}

TEST(HTTPAuthenticationRequestTest, SchemesAreRecognisedWithoutRegardToCase) {
  EXPECT_TRUE(parse("basic abc").isBasic());
  EXPECT_FALSE(parse("Basic").isBasic());
  EXPECT_EQ(parse("Basic   dXNlcjpwYXNz  ").base64Credentials(), "dXNlcjpwYXNz");
  EXPECT_TRUE(parse("DIGEST username=\"a\"").isDigest());
  EXPECT_FALSE(parse("Bearer x").isBasic());
  EXPECT_FALSE(parse("Bearer x").isDigest());
  EXPECT_FALSE(parse("Bearer x").username());
}

TEST(HTTPAuthenticationRequestTest, DigestParametersAreReadByName) {
  auto auth = parse(
      "Digest username=\"Mufasa\", realm=\"a, b\", cnonce=\"0a4f113b\", nonce=\"dcd98b\", "
      "uri=\"/dir/index.html\", qop=\"auth\", nc=00000001, response=\"6629fae4\", opaque=\"x\"");
  EXPECT_EQ(auth.username(), "Mufasa");
  EXPECT_EQ(auth.realm(), "a, b");
  EXPECT_EQ(auth.nonce(), "dcd98b");
  EXPECT_EQ(auth.cnonce(), "0a4f113b");
  EXPECT_EQ(auth.uri(), "/dir/index.html");
  EXPECT_EQ(auth.qop(), "auth");
  EXPECT_EQ(auth.nc(), "00000001");
  EXPECT_EQ(auth.response(), "6629fae4");

  auto bare = parse("Digest qop=auth,nc=2,username=\"a\\\"b\"");
  EXPECT_EQ(bare.qop(), "auth");
  EXPECT_EQ(bare.nc(), "2");
  EXPECT_EQ(bare.username(), "a\"b");
  EXPECT_FALSE(bare.nonce());
  EXPECT_FALSE(bare.cnonce());
}

TEST(HTTPAuthenticationRequestTest, SubValuesOfMalformedListsAreAbsent) {
  using Auth = HTTPAuthenticationRequest;
  EXPECT_EQ(Auth::quotedSubHeaderFieldValue("nonce", "Digest cnonce=\"x\", nonce=\"y\""), "y");
  EXPECT_FALSE(Auth::quotedSubHeaderFieldValue("nonce", "Digest cnonce=\"x\""));
  EXPECT_FALSE(Auth::quotedSubHeaderFieldValue("nc", "Digest nc=1"));
  EXPECT_EQ(Auth::nonquotedSubHeaderFieldValue("nc", "Digest nc=1"), "1");
  EXPECT_EQ(Auth::nonquotedSubHeaderFieldValue("qop", "Digest qop=\"auth\""), "\"auth\"");
  EXPECT_FALSE(Auth::quotedSubHeaderFieldValue("realm", "Digest realm=\"open"));
  EXPECT_FALSE(Auth::quotedSubHeaderFieldValue("b", "Digest a \"x\", b=\"y\""));
  EXPECT_EQ(Auth::quotedSubHeaderFieldValue("realm", "Digest realm=\"\""), "");
}

}  // namespace
