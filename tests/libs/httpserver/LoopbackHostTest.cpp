// Which "Host" values name this device's loopback: what the player, the web view, curl and
// ffmpeg send for a loopback URL, and nothing a rebound name, a look-alike or a malformed value
// can pass for.

#include <gtest/gtest.h>

#include "httpserver/core/LoopbackHost.h"

namespace {

TEST(LoopbackHostTest, OnlyTheLoopbackIsNamed) {
  const char* const named[] = {
      "localhost",
      "LocalHost",
      "localhost:12345",
      "localhost:",
      "127.0.0.1",
      "127.0.0.1:80",
      "127.255.3.4",
      "127.0.0.1:65535",
      "[::1]",
      "[::1]:12345",
      "[0:0:0:0:0:0:0:1]:8080",
  };
  for (const char* host : named) EXPECT_TRUE(LoopbackHost::names(host)) << host;

  const char* const refused[] = {
      "",
      "attacker.test",
      "evil.example:12345",
      "127.0.0.1.evil.test",
      "localhost.evil.test",
      "evil.localhost",
      "localhost.",
      "127.1",
      "127.0.0.01",
      "0.0.0.0",
      "10.0.0.1",
      "128.0.0.1",
      "::1",
      "[::1",
      "[::1]x",
      "[::2]:80",
      "[::ffff:127.0.0.1]",
      "127.0.0.1:65536",
      "127.0.0.1:123456",
      "127.0.0.1:12a",
      "localhost:80:80",
      "user@127.0.0.1",
      "127.0.0.1, attacker.test",
  };
  for (const char* host : refused) EXPECT_FALSE(LoopbackHost::names(host)) << host;
}

}  // namespace
