#pragma once
// Recorder: a web view delegate that notes what it hears, in order, and the last error.

#include <optional>
#include <string>
#include <vector>

#include "platform/media/WebView.h"

namespace mediatest {

class Recorder : public platform::WebViewDelegate {
 public:
  void webViewDidStartLoad(platform::WebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(platform::WebView&) override { events.push_back("finish"); }
  void webViewDidFailLoadWithError(platform::WebView&, const platform::Error& e) override {
    events.push_back("fail");
    error = e;
  }
  bool ended() const {
    return !events.empty() && (events.back() == "finish" || events.back() == "fail");
  }
  // Why the load failed, for a test's message; empty when it did not.
  std::string reason() const {
    if (!error) return "";
    auto found = error->userInfo().find(platform::kLocalizedFailureReasonKey);
    return found == error->userInfo().end() ? "" : found->second.stringValue();
  }

  std::vector<std::string> events;
  std::optional<platform::Error> error;
};

}  // namespace mediatest
