// What a renderer taken over by its page can send out, and to whom: its answer reaches the
// application alone, which shows its title and pixels, and fetches for the page what the page's
// own documents name, whatever the renderer asks for; a page from a public address reaches no
// address of this device or its network, through the learner's proxy neither. The renderer's
// tests run with the hostile renderer started as the real one, confined with Landlock and by its
// filter alone; the proxy's with the real renderer. And the judge of addresses the view ships
// with, asked directly.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "WebViewTesting.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/WebView.h"
#include "platform/net/URLError.h"
#include "support/Pictures.h"

namespace platform {
namespace {

using mediatest::LoopbackServer;
using mediatest::Recorder;

constexpr const char* kModes[] = {"confine", "confine-filter-only"};

bool has(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A server of a page whose text the test sets, a sheet and pictures, and a picture and a page
// that moved to where the test says.
class PageServer {
 public:
  PageServer()
      : server_([this](httplib::Server& s) {
          s.Get("/notes/page.htm", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(page(), "text/html");
          });
          s.Get("/notes/s.css", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("body { background: url(bg.png) }", "text/css");
          });
          s.Get("/notes/moved.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(elsewhere());
          });
          s.Get(R"(/notes/\w+\.png)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(testsupport::pngBytes(4, 4), "image/png");
          });
          s.Get("/notes/away.htm", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(elsewhere());
          });
        }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  int port() const { return server_.port(); }
  std::vector<std::string> paths() const { return server_.paths(); }

  // Set before a load, read by the server's threads while they answer.
  void setPage(std::string text) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    page_ = std::move(text);
  }
  void setElsewhere(std::string url) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    elsewhere_ = std::move(url);
  }

 private:
  std::string page() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return page_;
  }
  std::string elsewhere() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return elsewhere_;
  }

  Mutex mutex_;
  std::string page_ GUARDED_BY(mutex_);
  std::string elsewhere_ GUARDED_BY(mutex_);
  LoopbackServer server_;
};

// A service of this device that answers anyone: what a page must never reach.
class PrivateService {
 public:
  PrivateService()
      : server_([](httplib::Server& s) {
          s.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("the learner's secret", "text/plain");
          });
        }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  int port() const { return server_.port(); }
  std::vector<std::string> paths() const { return server_.paths(); }

 private:
  LoopbackServer server_;
};

class RendererChannelsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(RunLoop::main()->runUntilWatching(
        [] { return dispatch::WorkerPool::shared().jobsInFlight() == 0; }, seconds(30)));
  }
  // Loads `url` with the hostile renderer and waits for the end, its resources included.
  void load(const std::string& url, const WebView::AddressClassifier& isPublic = nullptr) {
    web = WebView::create(Rect{0, 0, 320, 212});
    delegate = std::make_shared<Recorder>();
    web->setDelegate(delegate);
    web->setRendererProgram(HOSTILE_RENDERER_PATH);
    if (isPublic) web->setAddressClassifier(isPublic);
    web->loadRequest(URLRequest(url));
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }, seconds(60)));
  }

  std::shared_ptr<WebView> web;
  std::shared_ptr<Recorder> delegate;
};

// The renderer's answer names, beside the page's own sheet and picture, a URL carrying what it
// read and a service of this device: only what the page and its sheet name is fetched (the
// sheet's picture once the sheet is in), and the title it made up stays with the application.
TEST_F(RendererChannelsTest, OnlyWhatThePagesDocumentsNameIsFetched) {
  PageServer site;
  PrivateService service;
  for (const char* confine : kModes) {
    SCOPED_TRACE(confine);
    site.setPage(std::string(confine) + "\n" + "sheet " + site.url("/notes/s.css") + "\n" +
                 "image " + site.url("/notes/p.png") + "\n" + "image " + site.url("/notes/bg.png") +
                 "\n" + "image " + site.url("/leak?7365637265740a") + "\n" + "sheet " +
                 service.url("/private.css") + "\n" +
                 "<link rel=stylesheet href=\"s.css\"><img src='p.png'>\n");
    std::size_t before = site.paths().size();
    load(site.url("/notes/page.htm"));
    EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
    std::vector<std::string> paths = site.paths();
    paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(has(paths, "/notes/s.css"));
    EXPECT_TRUE(has(paths, "/notes/p.png"));
    EXPECT_TRUE(has(paths, "/notes/bg.png")) << "named by the sheet";
    EXPECT_FALSE(has(paths, "/leak")) << "a URL the renderer made up";
    EXPECT_EQ(paths.size(), 4u) << "the page, its sheet and its two pictures, once each";
    EXPECT_TRUE(service.paths().empty());
  }
}

// A page from a public address names a picture at a service of this device and one that moved
// there: neither is reached, by its name or by a redirect, though the renderer asks for both;
// a page that is itself redirected there fails. A page of this device's own may reach it.
TEST_F(RendererChannelsTest, APublicPageReachesNoAddressOfThisDevice) {
  PageServer site;
  PrivateService service;
  site.setElsewhere(service.url("/moved"));
  // The test's site stands for a public host: its port is taken for a public address, and
  // everything else is judged as the application judges it (loopback is not public).
  const int sitePort = site.port();
  WebView::AddressClassifier publicSite = [sitePort](const std::string&, int port) {
    return port == sitePort;
  };
  for (const char* confine : kModes) {
    SCOPED_TRACE(confine);
    site.setPage(std::string(confine) + "\nimage " + service.url("/secret.png") + "\nimage " +
                 site.url("/notes/moved.png") + "\n<img src=\"" + service.url("/secret.png") +
                 "\"><img src=\"moved.png\">\n");
    load(site.url("/notes/page.htm"), publicSite);
    EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
    EXPECT_TRUE(has(site.paths(), "/notes/moved.png")) << "asked, and redirected";
    EXPECT_TRUE(service.paths().empty());

    load(site.url("/notes/away.htm"), publicSite);
    EXPECT_EQ(delegate->events.back(), "fail");
    ASSERT_TRUE(delegate->error.has_value());
    EXPECT_EQ(delegate->error->code(), kURLErrorCannotConnectToHost);
    EXPECT_TRUE(service.paths().empty());
  }
  // The same page from this device itself (as the application judges loopback) reaches both.
  load(site.url("/notes/page.htm"));
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
  EXPECT_TRUE(has(service.paths(), "/secret.png"));
  EXPECT_TRUE(has(service.paths(), "/moved"));
}

// Whatever the renderer asks for (nothing, a few of the page's pictures, or hundreds of URLs of
// its own), the page's server sees the same requests: each that the page and its sheet name,
// once. The asking chooses nothing the server could read.
TEST_F(RendererChannelsTest, WhatTheRendererAsksForChoosesNoFetch) {
  PageServer site;
  std::string tags = "<link rel=stylesheet href=\"s.css\">";
  std::vector<std::string> expected{"/notes/bg.png", "/notes/page.htm", "/notes/s.css"};
  for (int i = 0; i < 12; ++i) {
    tags += "<img src=\"q" + std::to_string(i) + ".png\">";
    expected.push_back("/notes/q" + std::to_string(i) + ".png");
  }
  std::sort(expected.begin(), expected.end());
  const std::string askings[] = {
      "",
      "image " + site.url("/notes/q3.png") + "\nimage " + site.url("/notes/q7.png"),
      "images 300 " + site.url("/notes/leak"),
  };
  for (const char* confine : kModes) {
    for (const auto& asking : askings) {
      SCOPED_TRACE(std::string(confine) + ": " + asking.substr(0, 40));
      site.setPage(std::string(confine) + "\n" + asking + "\n" + tags + "\n");
      std::size_t before = site.paths().size();
      load(site.url("/notes/page.htm"));
      EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
      std::vector<std::string> paths = site.paths();
      paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
      std::sort(paths.begin(), paths.end());
      EXPECT_EQ(paths, expected);
    }
  }
}

// Sets an environment variable (or takes it away) for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The learner's proxy: it answers the public page it is asked for, and reaches whatever else it
// is asked for (here it answers every other request with a picture, as a service of this device
// reached through it would). It notes every URL it was asked for.
class LearnersProxy {
 public:
  LearnersProxy(const std::string& pageURL, std::string page)
      : server_([pageURL, page = std::move(page)](httplib::Server& s) {
          s.Get(R"(.*)", [pageURL, page](const httplib::Request& request, httplib::Response& res) {
            if (request.path == pageURL) {
              res.set_content(page, "text/html");
            } else {
              res.set_content(testsupport::pngBytes(4, 4), "image/png");
            }
          });
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> asked() const { return server_.paths(); }

 private:
  LoopbackServer server_;
};

// With the learner's `http_proxy` set, a public page names pictures at this device in every
// shape an address can take: the view goes to each URL's host itself, so the address judged is
// the host's and none is reached, neither directly nor through the proxy, while the page and its
// own picture load.
TEST_F(RendererChannelsTest, APublicPageReachesNoAddressOfThisDeviceThroughTheLearnersProxy) {
  PageServer site;
  PrivateService service;
  const std::string port = std::to_string(service.port());
  std::string page = "<html><body>讲义<img src=\"p.png\">";
  for (const char* host :
       {"127.0.0.1", "localhost", "2130706433", "0x7f000001", "0177.0.0.1", "0x7f.1", "127.1",
        "0.0.0.0", "[::1]", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::]"}) {
    page += "<img src=\"http://" + std::string(host) + ":" + port + "/secret.png\">";
  }
  page += "</body></html>";
  site.setPage(page);
  LearnersProxy proxy(site.url("/notes/page.htm"), page);
  ScopedVariable httpProxy("http_proxy", proxy.url());
  ScopedVariable noProxy("no_proxy", std::nullopt);
  ScopedVariable noProxyUpper("NO_PROXY", std::nullopt);
  const int sitePort = site.port();
  web = WebView::create(Rect{0, 0, 320, 212});
  delegate = std::make_shared<Recorder>();
  web->setDelegate(delegate);
  web->setAddressClassifier([sitePort](const std::string&, int port) { return port == sitePort; });
  web->loadRequest(URLRequest(site.url("/notes/page.htm")));
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }, seconds(60)));
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
  EXPECT_TRUE(has(site.paths(), "/notes/page.htm"));
  EXPECT_TRUE(has(site.paths(), "/notes/p.png")) << "the page's own picture, from its host";
  EXPECT_EQ(proxy.asked(), std::vector<std::string>{});
  EXPECT_TRUE(service.paths().empty());
}

// The judge a view uses unless a test stands in its own: the addresses of this device and of its
// own networks are not public, in either family, and the internet's are.
TEST(WebViewAddressJudgeTest, TheViewsOwnJudgeTakesOnlyTheInternetsAddressesForPublic) {
  auto web = WebView::create(Rect{0, 0, 10, 10});
  struct Case {
    const char* address;
    bool isPublic;
  } cases[] = {
      {"127.0.0.1", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"fd00::1", false},
      {"fe80::1", false},
      {"", false},
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::6810:85e5", true},
      {"::ffff:93.184.216.34", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web->addressClassifier()(c.address, 80), c.isPublic) << c.address;
  }
  web->setAddressClassifier([](const std::string&, int) { return true; });
  web->setAddressClassifier(nullptr);
  EXPECT_FALSE(web->addressClassifier()("127.0.0.1", 80)) << "an empty one stands for its own";
  EXPECT_TRUE(web->addressClassifier()("8.8.8.8", 80));
}

}  // namespace
}  // namespace platform
