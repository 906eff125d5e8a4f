#pragma once
// LoopbackHost: whether a request's "Host" names this device's loopback: "localhost" (in any
// case), an IPv4 address of 127.0.0.0/8 in dotted-decimal form, or "[::1]", each with or without
// a port ("localhost:12345", "[::1]:8080"). That is what the player, the web view and stock
// clients such as curl and ffmpeg send for a loopback URL.
//
// Why: a web page in the learner's browser can have its own name resolved to 127.0.0.1 (DNS
// rebinding) and then read the server as if it were same-origin; its requests still carry that
// name ("attacker.test", "evil.example:12345"), which is never one of these. A name that merely
// begins or ends like one ("127.0.0.1.evil.test", "localhost.evil.test") is not loopback, nor is
// "localhost." or the short forms inet_aton takes ("127.1"), nor an IPv6 address without its
// brackets, nor a port that is not a number up to 65535. Any thread; no state.

#include <string_view>

class LoopbackHost {
 public:
  // `value`: the "Host" field's value as parsed (white space around it already dropped).
  static bool names(std::string_view value);

 private:
  // The part before the port: "localhost", a 127.x.y.z address or "[::1]".
  static bool isLoopbackName(std::string_view name);
  // The part after the colon: empty, or a number up to 65535.
  static bool isPort(std::string_view port);
};
