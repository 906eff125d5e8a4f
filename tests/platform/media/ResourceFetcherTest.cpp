/*
 * Tests ResourceFetcher's two services: filePath, which turns a file URL into a local path or
 * refuses it, and startHead, which fetches only the first bytes of a resource. A loopback HTTP
 * server and a temporary home serve the same two resources over the network and from disk: one of
 * 1 GiB and one of 100 bytes. Each fetch stores its FetchResult through its callback, and the test
 * runs the main loop until that result is there. The server counts every 64 KiB block it hands
 * over, so the last check bounds how much of the 1 GiB answer was actually sent.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "LoopbackServer.h"
#include "platform/media/ResourceFetcher.h"
#include "platform/net/URLConnection.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace platform {
namespace {

TEST(ResourceFetcherTest, ReadsThePathOfFileURLs) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///srv/notes/a%20b.htm", "/srv/notes/a b.htm"},
      {"FILE:///x.htm", "/x.htm"},
      {"file://localhost/x.htm", "/x.htm"},
      {"file:///x.htm?v=1#top", "/x.htm"},
      {"file://otherhost/x.htm", std::nullopt},
      {"file://localhostile/x.htm", std::nullopt},
      {"file:relative.htm", std::nullopt},
      {"file:///bad%zzescape", std::nullopt},
      {"file:///cut%2", std::nullopt},
      {"file:///etc/passwd%00.htm", std::nullopt},
      {"http://127.0.0.1/x.htm", std::nullopt},
  };
  // An empty optional means the URL is refused. That covers another host, a relative form, a bad
  // or cut percent escape, an escaped NUL, and any scheme but file.
  for (const auto& c : cases) {
    EXPECT_EQ(ResourceFetcher::filePath(c.url), c.path) << c.url;
  }
}

// A head fetch finishes once its bytes have arrived, from the network or from a file of 1 GiB,
// having read little more than them (a file is read 64 KiB at a time, the network delivers what
// waited for the run loop at once); a shorter body is read whole.
TEST(ResourceFetcherTest, AHeadFetchReadsTheHeadAndNoMore) {
  constexpr std::size_t kHead = 2048;
  // 2^30 bytes: read whole, this would be 32 times the bound checked at the end.
  constexpr std::size_t kLong = std::size_t{1} << 30;
  const std::string block(64 * 1024, 'x');
  std::atomic<std::uint64_t> sent{0};
  mediatest::LoopbackServer server([&](httplib::Server& s) {
    s.Get("/long", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kLong, "video/mp2t",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 // A false from the sink means the client stopped reading.
                                 // Returning false then ends the answer before the block is
                                 // counted.
                                 if (!sink.write(block.data(), block.size())) return false;
                                 sent += block.size();
                                 return true;
                               });
    });
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100, 'x'), "video/mp2t");
    });
  });
  testsupport::TempHome home;
  testsupport::writeFile(home.path() + "/short.ts", std::string(100, 'x'));
  testsupport::writeFile(home.path() + "/long.ts", "");
  // Extending the empty file makes a 1 GiB file of zero bytes without writing them.
  ASSERT_EQ(::truncate((home.path() + "/long.ts").c_str(), static_cast<off_t>(kLong)), 0);
  const struct {
    std::string url;
    std::size_t whole;
  } cases[] = {{server.url("/long"), kLong},
               {server.url("/short"), 100},
               {"file://" + home.path() + "/long.ts", kLong},
               {"file://" + home.path() + "/short.ts", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<FetchResult> result;
    auto fetcher = ResourceFetcher::startHead(URLRequest(c.url), kHead,
                                              [&result](FetchResult r) { result = std::move(r); });
    ASSERT_TRUE(testsupport::runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->statusCode, 200);
    EXPECT_TRUE(result->body.empty()) << "counted, not kept";
    // For example, 100 < 2048, so a short body is counted whole. A long one gives at least 2048
    // bytes, but no more than one buffered delivery plus one block.
    if (c.whole < kHead) {
      EXPECT_EQ(result->bodyLength, c.whole);
    } else {
      EXPECT_GE(result->bodyLength, kHead);
      // What waited for the run loop comes in one delivery.
      EXPECT_LE(result->bodyLength, URLConnection::kMaxBufferedBytes + block.size());
    }
  }
  // 32 << 20 is 32 MiB.
  EXPECT_LT(sent.load(), std::uint64_t{32} << 20) << "sent of the 1 GiB answer";
}

}  // namespace
}  // namespace platform
