// The request head parser and the response serialiser.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "httpserver/core/HTTPConfig.h"
#include "httpserver/core/HTTPMessage.h"

namespace {

// Feeds `head` one CR LF-terminated line per append, as the connection does; false at the first
// refused line.
bool feedLines(HTTPMessage& message, const std::string& head) {
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    end = end == std::string::npos ? head.size() : end + 2;
    if (!message.appendData(head.substr(start, end - start))) return false;
    start = end;
  }
  return true;
}

TEST(HTTPMessageTest, ParsesARequestHeadLineByLine) {
  HTTPMessage request;
  ASSERT_TRUE(feedLines(request,
                        "GET /1_2024_55/index.m3u8?t=1 HTTP/1.1\r\n"
                        "Host: 127.0.0.1:12345\r\n"
                        "Range:   bytes=0-499 \t\r\n"
                        "X-Empty:\r\n"));
  EXPECT_FALSE(request.isHeaderComplete());
  EXPECT_FALSE(request.url());
  ASSERT_TRUE(request.appendData("\r\n"));
  EXPECT_TRUE(request.isHeaderComplete());
  EXPECT_EQ(request.method(), "GET");
  EXPECT_EQ(request.url(), "/1_2024_55/index.m3u8?t=1");
  EXPECT_EQ(request.version(), "HTTP/1.1");
  EXPECT_EQ(request.headerField("range"), "bytes=0-499");
  EXPECT_EQ(request.headerField("RANGE"), "bytes=0-499");
  EXPECT_EQ(request.headerField("X-Empty"), "");
  EXPECT_FALSE(request.headerField("Content-Length"));
  EXPECT_EQ(request.allHeaderFields().size(), 3u);
  EXPECT_EQ(request.allHeaderFields().at("Host"), "127.0.0.1:12345");
}

TEST(HTTPMessageTest, AcceptsAHeadInOneAppendAndKeepsWhatFollowsAsBody) {
  HTTPMessage request;
  ASSERT_TRUE(request.appendData("HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nabc"));
  EXPECT_TRUE(request.isHeaderComplete());
  EXPECT_EQ(request.method(), "HEAD");
  EXPECT_EQ(request.body(), "abc");
}

TEST(HTTPMessageTest, LinesSplitAcrossAppendsStillParse) {
  HTTPMessage request;
  for (std::string piece : {"GE", "T / HT", "TP/1.1\r", "\nA: b\r", "\n\r", "\n"})
    ASSERT_TRUE(request.appendData(piece)) << piece;
  EXPECT_TRUE(request.isHeaderComplete());
  EXPECT_EQ(request.headerField("a"), "b");
}

TEST(HTTPMessageTest, RepeatedRequestFieldsFormOneList) {
  HTTPMessage request;
  ASSERT_TRUE(
      feedLines(request, "GET / HTTP/1.1\r\nAccept: a\r\naccept: b\r\nX: \r\nX: c\r\nX:\r\n\r\n"));
  EXPECT_EQ(request.headerField("Accept"), "a, b");
  EXPECT_EQ(request.headerField("X"), "c");
}

TEST(HTTPMessageTest, RefusesMalformedHeads) {
  const std::vector<std::string> bad = {
      "\r\n",                                   // blank line before the request line
      "GET / HTTP/1.1\n",                       // bare LF
      "GET / HTTP/1.1\r\r\n",                   // stray CR
      "GET /a\rb HTTP/1.1\r\n",                 // CR inside
      "GET  / HTTP/1.1\r\n",                    // double space
      "GET / HTTP/1.1 \r\n",                    // trailing space
      "GET /\r\n",                              // no version
      "GET / HTTP/1.1 extra\r\n",               // four parts
      " GET / HTTP/1.1\r\n",                    // leading space
      "G@T / HTTP/1.1\r\n",                     // method not a token
      "GET / http/1.1\r\n",                     // version not upper case
      "GET / HTTP/1\r\n",                       // version without minor
      "GET / HTTP/.1\r\n",                      // version without major
      "GET / HTTP/1.x\r\n",                     // version not digits
      std::string("GET /\0 HTTP/1.1\r\n", 17),  // NUL in the target
      "GET /\x7f HTTP/1.1\r\n",                 // DEL in the target
      "GET /\xc3\xa9 HTTP/1.1\r\n",             // raw bytes in the target
      "GET / HTTP/1.1\r\nNoColon\r\n",          // header without colon
      "GET / HTTP/1.1\r\nName : v\r\n",         // space before the colon
      "GET / HTTP/1.1\r\n: v\r\n",              // empty name
      "GET / HTTP/1.1\r\nA: b\r\n folded\r\n",  // obsolete line folding
      "GET / HTTP/1.1\r\nA: b\x01\r\n",         // control byte in a value
      std::string("GET / HTTP/1.1\r\nA: \0\r\n", 23),
      "GET / HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 0\r\n",
  };
  for (const auto& head : bad) {
    HTTPMessage request;
    EXPECT_FALSE(feedLines(request, head)) << testing::PrintToString(head);
    EXPECT_FALSE(request.isHeaderComplete());
    // A refused message stays refused.
    EXPECT_FALSE(request.appendData("\r\n"));
  }
}

TEST(HTTPMessageTest, AcceptsWhatTheServerMustAnswerItself) {
  // Versions it does not serve and methods it does not support reach the connection, which
  // answers them (505, 405) instead of the parser refusing them (400).
  for (std::string line : {"GET / HTTP/2.0\r\n", "DELETE /x HTTP/1.1\r\n", "GET * HTTP/1.1\r\n",
                           "GET http://h/p HTTP/1.1\r\n"}) {
    HTTPMessage request;
    EXPECT_TRUE(request.appendData(line + "Value: caf\xc3\xa9\r\n\r\n")) << line;
    EXPECT_TRUE(request.isHeaderComplete());
  }
}

TEST(HTTPMessageTest, SerialisesAResponseWithItsReasonPhrase) {
  HTTPMessage response(404, std::nullopt, "HTTP/1.1");
  response.setHeaderField("Content-Length", "0");
  EXPECT_EQ(response.messageData(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(response.statusCode(), 404);

  HTTPMessage partial(206, std::nullopt, "HTTP/1.1");
  partial.setHeaderField("Content-Length", "1");
  partial.setHeaderField("content-length", "2");  // replaces, keeps the first spelling
  partial.setBody("xy");
  EXPECT_EQ(partial.messageData(), "HTTP/1.1 206 Partial Content\r\nContent-Length: 2\r\n\r\nxy");
  EXPECT_EQ(HTTPMessage(505, std::nullopt, "HTTP/1.1").messageData(),
            "HTTP/1.1 505 HTTP Version Not Supported\r\n\r\n");
  EXPECT_EQ(HTTPMessage(200, "Fine", "HTTP/1.0").messageData(), "HTTP/1.0 200 Fine\r\n\r\n");
}

TEST(HTTPMessageTest, BuildsARequest) {
  HTTPMessage request("GET", "/a?b", "HTTP/1.1");
  request.setHeaderField("Host", "h");
  EXPECT_TRUE(request.isHeaderComplete());
  EXPECT_EQ(request.url(), "/a?b");
  EXPECT_EQ(request.messageData(), "GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n");
}

// A long head (its bytes in pages of their own) keeps every field through copies and moves, as
// a short one does; a value set again replaces the old one.
TEST(HTTPMessageTest, LongAndShortHeadsKeepTheirFieldsThroughCopiesAndMoves) {
  for (std::size_t length : {std::size_t{10}, std::size_t{8000}}) {
    SCOPED_TRACE(length);
    std::string head = "GET /x.ts HTTP/1.1\r\n";
    for (int i = 0; i < 20; ++i)
      head += "X-" + std::to_string(i) + ": " + std::string(length, static_cast<char>('a' + i)) +
              "\r\n";
    HTTPMessage original;
    ASSERT_TRUE(feedLines(original, head + "X-0: more\r\n\r\n"));
    original.setHeaderField("X-5", "five");
    HTTPMessage copy(original);
    HTTPMessage assigned;
    assigned = copy;
    HTTPMessage moved(std::move(original));
    for (const HTTPMessage* message : {&copy, &assigned, &moved}) {
      EXPECT_EQ(message->headerField("x-0"), std::string(length, 'a') + ", more");
      EXPECT_EQ(message->headerField("X-5"), "five");
      EXPECT_EQ(message->headerField("X-19"), std::string(length, 't'));
      EXPECT_EQ(message->allHeaderFields().size(), 20u);
      EXPECT_EQ(message->url(), "/x.ts");
    }
  }
}

// Repeated fields joined into one list, and values set again, leave the head's storage near the
// size of what it holds, not the sum of every value it ever held; the storage shows in what
// `messageData` reserves.
TEST(HTTPMessageTest, RepeatedFieldsKeepTheHeadNearItsSize) {
  const std::string a(8000, 'a');
  const std::string b(8000, 'b');
  std::string head = "GET /x.ts HTTP/1.1\r\n";
  for (int i = 0; i < 50; ++i) head += "X-A: " + a + "\r\nX-B: " + b + "\r\n";
  HTTPMessage request;
  ASSERT_TRUE(feedLines(request, head + "\r\n"));
  for (int i = 0; i < 50; ++i) request.setHeaderField("X-C", std::string(8000, 'c'));
  std::string joined = a;
  for (int i = 1; i < 50; ++i) joined += ", " + a;
  EXPECT_EQ(request.headerField("x-a"), joined);
  EXPECT_EQ(request.headerField("X-B")->size(), joined.size());
  EXPECT_EQ(request.headerField("X-C"), std::string(8000, 'c'));
  const std::string data = request.messageData();
  EXPECT_LT(data.capacity(), 4 * data.size());
}

// The CPU time this thread spent.
std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The least CPU time, over several tries, that parsing `head` line by line takes; the least is
// the cost of the work itself, whatever else the machine is doing.
std::chrono::nanoseconds leastParseTime(const std::string& head) {
  std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
  for (int attempt = 0; attempt < 3; ++attempt) {
    HTTPMessage request;
    const std::chrono::nanoseconds start = threadCpuTime();
    EXPECT_TRUE(feedLines(request, head));
    least = std::min(least, threadCpuTime() - start);
    EXPECT_TRUE(request.isHeaderComplete());
  }
  return least;
}

// One name given on every line of the longest head a connection takes costs about what as many
// different names cost: each repeat is kept for its own length, the list joined once. Joined
// again at each repeat, the head costs the square of its length, twenty times the distinct
// names' cost and more; the bound leaves the repeated head four times that of distinct names.
TEST(HTTPMessageTest, AFieldRepeatedOnEveryLineCostsWhatDistinctFieldsCost) {
  constexpr int kLines = 98;
  const std::string value(8000, 'v');
  std::string repeated = "GET /x.ts HTTP/1.1\r\n";
  std::string distinct = repeated;
  for (int i = 0; i < kLines; ++i) {
    repeated += "X-Same: " + value + "\r\n";
    distinct += "X-" + std::to_string(1000 + i) + ": " + value + "\r\n";
  }
  repeated += "\r\n";
  distinct += "\r\n";

  HTTPMessage request;
  ASSERT_TRUE(feedLines(request, repeated));
  std::optional<std::string> list = request.headerField("x-same");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), kLines * value.size() + (kLines - 1) * 2);
  EXPECT_EQ(list->substr(0, value.size() + 3), value + ", v");

  std::chrono::nanoseconds leastRepeated = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds leastDistinct = std::chrono::nanoseconds::max();
  for (int round = 0; round < 5; ++round) {
    leastDistinct = std::min(leastDistinct, leastParseTime(distinct));
    leastRepeated = std::min(leastRepeated, leastParseTime(repeated));
  }
  EXPECT_LT(leastRepeated.count(), 4 * leastDistinct.count())
      << "repeated " << leastRepeated.count() << " ns, distinct " << leastDistinct.count() << " ns";
}

// A connection parses each request of a keep-alive connection into the message of the one
// before, cleared: nothing of the earlier head (its fields, a refusal, a line half read, a long
// head's storage) may show in the next.
TEST(HTTPMessageTest, AClearedMessageParsesTheNextHeadAsANewOne) {
  const std::string first[] = {
      "GET /first.ts HTTP/1.1\r\nRange: bytes=0-1\r\nConnection: close\r\n\r\nbody",
      "GET /first.ts HTTP/1.1\r\nX-Long: " + std::string(20000, 'x') + "\r\n\r\n",
      "GET /first.ts HTTP/1.1\r\nBad Name: 1\r\n\r\n",  // refused
      "GET /first.ts HTTP/1.1\r\nHost: a",              // a line not ended
  };
  for (const std::string& head : first) {
    SCOPED_TRACE(head.substr(0, 60));
    HTTPMessage message;
    message.appendData(head);
    message.clear();
    EXPECT_FALSE(message.isHeaderComplete());
    EXPECT_EQ(message.url(), std::nullopt);
    ASSERT_TRUE(feedLines(message, "HEAD /next.ts HTTP/1.0\r\nHost: b\r\n\r\n"));
    EXPECT_EQ(message.method(), "HEAD");
    EXPECT_EQ(message.url(), "/next.ts");
    EXPECT_EQ(message.version(), "HTTP/1.0");
    EXPECT_EQ(message.allHeaderFields(), (std::map<std::string, std::string>{{"Host", "b"}}));
    EXPECT_EQ(message.body(), "");
    EXPECT_EQ(message.messageData(), "HEAD /next.ts HTTP/1.0\r\nHost: b\r\n\r\n");
  }
}

// A response head built again in a used message reads as one built new; its bytes appended to a
// buffer follow what the buffer held.
TEST(HTTPMessageTest, AResponseBuiltAgainInAUsedMessageIsTheSameAsANewOne) {
  HTTPMessage used(206, std::nullopt, "HTTP/1.1");
  used.setHeaderField("Content-Range", "bytes 0-1/2");
  used.setHeaderField("X-Long", std::string(20000, 'x'));
  used.setBody("xy");
  used.clearAsResponse(404, "HTTP/1.1");
  used.setHeaderField("Content-Length", "0");
  HTTPMessage fresh(404, std::nullopt, "HTTP/1.1");
  fresh.setHeaderField("Content-Length", "0");
  EXPECT_EQ(used.messageData(), fresh.messageData());
  EXPECT_EQ(used.statusCode(), 404);
  EXPECT_FALSE(used.isRequest());

  std::vector<std::uint8_t> bytes = {'>', ' '};
  used.appendMessageData(bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "> " + fresh.messageData());
}

TEST(HTTPConfigTest, StandardisesTheDocumentRootWhenMadeWithAQueue) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/7/", "/data/7"},
      {"/data//7", "/data/7"},
      {"/data/./7", "/data/7"},
      {"/data/x/../7", "/data/7"},
      {"/", "/"},
      {"/..", "/"},
  };
  for (const auto& [given, kept] : cases) {
    HTTPConfig config({}, given, platform::dispatch::Queue::serial("HTTPConnection"));
    EXPECT_EQ(config.documentRoot(), kept) << given;
    EXPECT_TRUE(config.queue());
  }
  HTTPConfig plain({}, "/data/7/");
  EXPECT_EQ(plain.documentRoot(), "/data/7/");
  EXPECT_FALSE(plain.queue());
  EXPECT_FALSE(HTTPConfig({}, std::nullopt, nullptr).documentRoot());
}

}  // namespace
