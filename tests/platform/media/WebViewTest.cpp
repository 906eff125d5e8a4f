#include <cairo.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "WebViewTesting.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/RendererProcess.h"
#include "platform/media/WebView.h"
#include "platform/net/URLError.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/webpage/HTMLPageBounds.h"
#include "platform/webpage/PageRenderer.h"
#include "support/Files.h"
#include "support/MainLoopProbe.h"
#include "support/Pictures.h"
#include "support/Surfaces.h"
#include "support/TempHome.h"

namespace platform {
namespace {

using mediatest::drawn;
using mediatest::LoopbackServer;
using mediatest::Recorder;

const char* const kPage = "<html><head><title>讲义</title></head><body>第一讲</body></html>";

class WebViewTest : public ::testing::Test {
 protected:
  void load(const std::string& url) {
    web->loadRequest(URLRequest(url));
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); })) << url;
  }
  // Writes a page into the test's home folder and answers its path.
  std::string writePage(const std::string& name, const std::string& content) {
    std::string path = home.path() + "/" + name;
    testsupport::writeFile(path, content);
    return path;
  }

  testsupport::TempHome home;
  std::shared_ptr<WebView> web = mediatest::patientView(Rect{480, 0, 480, 212});
  std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
  void SetUp() override { web->setDelegate(delegate); }
  // A page's layout runs on the worker pool and may outlive its view: the test ends only once
  // it has, so no layout is still running while the process tears down its statics.
  void TearDown() override {
    EXPECT_TRUE(RunLoop::main()->runUntilWatching(
        [] { return dispatch::WorkerPool::shared().jobsInFlight() == 0; }, seconds(30)));
  }
};

TEST_F(WebViewTest, LoadsAPageFromTheServer) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/notes/leture.htm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
  });
  std::string url = server.url("/notes/leture.htm");
  web->loadRequest(URLRequest(url));
  EXPECT_TRUE(web->isLoading());
  EXPECT_EQ(delegate->events, std::vector<std::string>{"start"});
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }));

  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
  EXPECT_FALSE(web->isLoading());
  EXPECT_EQ(web->loadedHTML(), kPage);
  EXPECT_EQ(web->statusCode(), 200);
  ASSERT_TRUE(web->request());
  EXPECT_EQ(web->request()->url(), url);
}

TEST_F(WebViewTest, AnErrorPageStillLoadsAsTheServerSentIt) {
  LoopbackServer server([](httplib::Server&) {});
  load(server.url("/missing.htm"));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
  EXPECT_EQ(web->statusCode(), 404);
}

TEST_F(WebViewTest, FailsOnAPortThatRefusesConnections) {
  mediatest::RefusingPort refusing;
  load("http://127.0.0.1:" + std::to_string(refusing.port()) + "/leture.htm");
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail"}));
  ASSERT_TRUE(delegate->error);
  EXPECT_EQ(delegate->error->domain(), kURLErrorDomain);
  EXPECT_EQ(delegate->error->code(), kURLErrorCannotConnectToHost);
  EXPECT_EQ(web->loadedHTML(), "");
  EXPECT_FALSE(web->isLoading());
}

TEST_F(WebViewTest, LoadsAFileFromDiskAndFailsOnAMissingOne) {
  std::string path = writePage("leture page.htm", kPage);
  load("file://" + path.substr(0, path.rfind(' ')) + "%20page.htm");
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
  EXPECT_EQ(web->loadedHTML(), kPage);

  load("file://" + home.path() + "/absent.htm");
  EXPECT_EQ(delegate->events.back(), "fail");
  EXPECT_EQ(delegate->error->code(), -1100);
  EXPECT_EQ(web->loadedHTML(), kPage) << "a failed load keeps the page that was loaded";

  load("file://" + home.path());
  EXPECT_EQ(delegate->events.back(), "fail");
  EXPECT_EQ(delegate->error->code(), -1101);
}

TEST_F(WebViewTest, ANewLoadReplacesTheOneUnderWaySilently) {
  std::string first = writePage("first.htm", "first");
  std::string second = writePage("second.htm", "second");
  web->loadRequest(URLRequest("file://" + first));
  load("file://" + second);
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "start", "finish"}));
  EXPECT_EQ(web->loadedHTML(), "second");

  web->loadRequest(URLRequest("file://" + first));
  web->stopLoading();
  EXPECT_FALSE(web->isLoading());
  load("file://" + second);
  EXPECT_EQ(delegate->events.size(), 6u);
  EXPECT_EQ(web->loadedHTML(), "second");
}

TEST_F(WebViewTest, AViewGoneBeforeItsPageArrivesHearsNothing) {
  std::string page = writePage("page.htm", kPage);
  web->loadRequest(URLRequest("file://" + page));
  web.reset();
  auto probe = WebView::create();
  auto probeDelegate = std::make_shared<Recorder>();
  probe->setDelegate(probeDelegate);
  probe->loadRequest(URLRequest("file://" + page));
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return probeDelegate->ended(); }));
  EXPECT_EQ(delegate->events, std::vector<std::string>{"start"});
}

// A page with a heading, a Chinese paragraph and a picture, each in a band of known height; the
// rest of the view below them is the page's background.
const char* const kDrawnPage =
    "<html><head><meta charset=\"utf-8\"><title>第一讲 讲义</title><style>"
    "body { margin: 0; } h1 { margin: 0; height: 40px; font-size: 30px; }"
    "p { margin: 0; height: 30px; font-size: 20px; } img { display: block; }"
    "</style></head><body><h1>会计基础</h1><p>本讲介绍企业会计准则的基本内容。</p>"
    "<img src=\"images/figure.png\"></body></html>";
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kFigure = 0x3366CC;  // the colour of testsupport::pngBytes

class WebViewDrawingTest : public WebViewTest {
 protected:
  // Loads `url` into a 320 x 212 view and waits for its stylesheets and pictures.
  void loadAll(const std::string& url) {
    web = mediatest::patientView(Rect{0, 0, 320, 212});
    web->setDelegate(delegate);
    load(url);
    ASSERT_EQ(delegate->events.back(), "finish") << url;
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }));
  }
  // Writes the page and its picture into the test's home; answers the page's path.
  std::string writeDrawnPage() {
    std::filesystem::create_directories(home.path() + "/notes/images");
    testsupport::writeFile(home.path() + "/notes/images/figure.png",
                           testsupport::pngBytes(100, 50));
    return writePage("notes/leture.htm", kDrawnPage);
  }
  // Serves `files` and writes them into `folder`; loads their "leture.htm" from each and expects
  // `count` pictures of 100 x 10 drawn one below the other, and white below them.
  void expectPicturesOneBelowTheOther(const std::map<std::string, std::string>& files,
                                      const std::string& folder, int count);
};

TEST_F(WebViewDrawingTest, DrawsTextAndPicturesOfAPageFromTheServerOrAFile) {
  std::string figure = testsupport::pngBytes(100, 50);
  LoopbackServer server([&figure](httplib::Server& s) {
    s.Get("/notes/leture.htm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kDrawnPage, "text/html; charset=utf-8");
    });
    s.Get("/notes/images/figure.png", [&figure](const httplib::Request&, httplib::Response& res) {
      res.set_content(figure, "image/png");
    });
  });
  std::string file = writeDrawnPage();
  for (const std::string& url : {server.url("/notes/leture.htm"), "file://" + file}) {
    SCOPED_TRACE(url);
    loadAll(url);
    EXPECT_EQ(web->pageTitle(), "第一讲 讲义");
    cairo_surface_t* surface = drawn(*web);
    EXPECT_GT(testsupport::pixelsNotOf(surface, 0, 0, 320, 40, kWhite), 100) << "the heading";
    EXPECT_GT(testsupport::pixelsNotOf(surface, 0, 40, 320, 30, kWhite), 100) << "the paragraph";
    EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 70, 100, 50, kFigure), 0) << "the picture";
    EXPECT_EQ(testsupport::pixelsNotOf(surface, 100, 70, 220, 50, kWhite), 0);
    EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 120, 320, 92, kWhite), 0) << "the background";
    cairo_surface_destroy(surface);
  }
}

TEST_F(WebViewDrawingTest, AppliesLinkedStylesheetsAndLeavesOutWhatCannotBeHad) {
  const char* page =
      "<html><head><link rel=\"stylesheet\" href=\"css/notes.css\">"
      "<link rel=\"stylesheet\" href=\"css/absent.css\"></head>"
      "<body><div class=\"box\"></div><img src=\"images/absent.png\">"
      "<img src=\"images/broken.png\"></body></html>";
  LoopbackServer server([page](httplib::Server& s) {
    s.Get("/notes.htm", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    s.Get("/css/notes.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("body { margin: 0 } .box { width: 100px; height: 100px; background: red; }",
                      "text/css");
    });
    s.Get("/images/broken.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("not a picture", "image/png");
    });
  });
  loadAll(server.url("/notes.htm"));
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 100, 100, 0xFF0000), 0);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 100, 0, 220, 100, kWhite), 0);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 100, 320, 112, kWhite), 0);
  cairo_surface_destroy(surface);
  auto paths = server.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/css/notes.css"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/images/absent.png"), 1);
}

TEST_F(WebViewDrawingTest, APageFromTheNetworkCannotShowThisDevicesFiles) {
  std::string file = writeDrawnPage();
  std::string folder = file.substr(0, file.rfind('/'));
  std::string page = "<html><body style=\"margin: 0\"><img src=\"file://" + folder +
                     "/images/figure.png\"></body></html>";
  LoopbackServer server([&page](httplib::Server& s) {
    s.Get("/notes.htm", [&page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
  });
  loadAll(server.url("/notes.htm"));
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 320, 212, kWhite), 0);
  cairo_surface_destroy(surface);
}

TEST_F(WebViewDrawingTest, AWidePageIsScaledToTheViewWhenAsked) {
  std::string file = writeDrawnPage();
  std::string wide =
      writePage("notes/wide.htm",
                "<html><body style=\"margin: 0\"><div style=\"width: 640px; height: 100px; "
                "background-color: #0000ff\"></div></body></html>");
  loadAll("file://" + wide);
  cairo_surface_t* cut = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(cut, 0, 0, 320, 100, 0x0000FF), 0);
  EXPECT_EQ(testsupport::pixelsNotOf(cut, 0, 100, 320, 112, kWhite), 0);
  cairo_surface_destroy(cut);

  // The page is drawn again, scaled, and shown once that is ready.
  web->setScalesPageToFit(true);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }));
  cairo_surface_t* scaled = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(scaled, 0, 0, 320, 50, 0x0000FF), 0);
  EXPECT_EQ(testsupport::pixelsNotOf(scaled, 0, 51, 320, 161, kWhite), 0);
  cairo_surface_destroy(scaled);
}

TEST_F(WebViewDrawingTest, ChineseTextWrapsBetweenCharacters) {
  std::string file = writeDrawnPage();
  std::string page = writePage(
      "notes/long.htm",
      "<html><head><meta charset=\"utf-8\"></head><body style=\"margin: 0\">"
      "<p style=\"margin: 0; font-size: 20px; line-height: 30px\">本讲介绍企业会计准则的基本内容"
      "</p></body></html>");
  loadAll("file://" + page);
  cairo_surface_t* wide = drawn(*web);
  EXPECT_GT(testsupport::pixelsNotOf(wide, 0, 0, 320, 30, kWhite), 100);
  EXPECT_EQ(testsupport::pixelsNotOf(wide, 0, 30, 320, 182, kWhite), 0) << "one line";
  cairo_surface_destroy(wide);

  // Drawn at the new width, the page is laid out again for it and drawn once that is ready.
  web->setFrame(Rect{0, 0, 110, 212});
  cairo_surface_destroy(drawn(*web));
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }));
  cairo_surface_t* narrow = drawn(*web);
  for (double line : {0, 30, 60}) {
    EXPECT_GT(testsupport::pixelsNotOf(narrow, 0, line, 110, 30, kWhite), 50) << line;
  }
  cairo_surface_destroy(narrow);
}

TEST_F(WebViewDrawingTest, NothingIsDrawnBeforeAPageLoads) {
  web = mediatest::patientView(Rect{0, 0, 320, 212});
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 320, 212, 0x000000), 0);
  cairo_surface_destroy(surface);
}

// Pages a bad server (or a damaged download) could send, each of which once froze or crashed
// the application: the files of the page's folder, the page first.
struct HostilePage {
  const char* name;
  std::map<std::string, std::string> files;
};

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Runs `body` with the page's address on a loopback server, then with its downloaded copy in a
// fresh folder under `folder`.
template <typename Body>
void fromServerAndFile(const std::map<std::string, std::string>& files, const std::string& folder,
                       Body body) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : files) testsupport::writeFile(folder + "/" + name, text);
  LoopbackServer server([&files](httplib::Server& s) {
    for (const auto& [name, text] : files) {
      s.Get("/notes/" + name, [text = text](const httplib::Request&, httplib::Response& res) {
        res.set_content(text, "text/html");
      });
    }
  });
  for (const std::string& url :
       {server.url("/notes/leture.htm"), "file://" + folder + "/leture.htm"}) {
    SCOPED_TRACE(url);
    body(url);
  }
}

void WebViewDrawingTest::expectPicturesOneBelowTheOther(
    const std::map<std::string, std::string>& files, const std::string& folder, int count) {
  fromServerAndFile(files, folder, [&](const std::string& url) {
    loadAll(url);
    cairo_surface_t* surface = drawn(*web);
    EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 100, 10 * count, kFigure), 0)
        << count << " pictures";
    EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 10 * count, 320, 212 - 10 * count, kWhite), 0);
    cairo_surface_destroy(surface);
  });
}

std::vector<HostilePage> hostilePages() {
  const std::string linked = "<link rel=\"stylesheet\" href=\"a.css\"><p>讲义</p>";
  return {
      {"a sheet importing itself",
       {{"leture.htm", linked}, {"a.css", "@import url(a.css);\np { color: #ff0000 }"}}},
      {"two sheets importing each other",
       {{"leture.htm", linked},
        {"a.css", "@import url(b.css);\np { color: #ff0000 }"},
        {"b.css", "@import url(a.css);"}}},
      {"18 nested tables",
       {{"leture.htm", repeat("<table><tr><td>", 18) + "讲义" + repeat("</td></tr></table>", 18)}}},
      {"100,000 nested spans", {{"leture.htm", repeat("<span>", 100000) + "讲义"}}},
      {"10,000 nested tables", {{"leture.htm", repeat("<table><tr><td>", 10000) + "讲义"}}},
      {"a column span of 2^31 - 1",
       {{"leture.htm",
         "<html><body><table><tr><td colspan=2147483647>讲义</td></tr></table>"
         "</body></html>"}}},
      {"10,000 nested divs",
       {{"leture.htm", repeat("<div>", 10000) + "讲义" + repeat("</div>", 10000)}}},
  };
}

// Every hostile page, from the server and from the downloaded copy, loads and is drawn while
// the main run loop keeps answering within a quarter of a second.
TEST_F(WebViewDrawingTest, AHostilePageNeverHoldsTheMainThread) {
  for (const auto& hostile : hostilePages()) {
    SCOPED_TRACE(hostile.name);
    fromServerAndFile(hostile.files, home.path() + "/hostile", [&](const std::string& url) {
      testsupport::MainLoopProbe probe;
      web = mediatest::patientView(Rect{0, 0, 320, 212});
      web->setDelegate(delegate);
      load(url);
      ASSERT_EQ(delegate->events.back(), "finish");
      cairo_surface_destroy(drawn(*web));
      ASSERT_TRUE(
          RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }, seconds(60)));
      cairo_surface_t* surface = drawn(*web);
      EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 320, 212, 0x000000) > 0, true)
          << "the page is drawn";
      cairo_surface_destroy(surface);
      EXPECT_LT(probe.longestWait(), testsupport::MainLoopProbe::kAnswerSeconds);
    });
  }
}

// An honest page names its pictures as its parser reads them: with character references (a
// named one of the standard, a no-break space, a NUL's number) and with line breaks inside the
// attribute. Each is fetched, from the server and from the downloaded copy, and drawn.
TEST_F(WebViewDrawingTest, PicturesNamedWithCharacterReferencesOrLineBreaksAreDrawn) {
  std::string picture = testsupport::pngBytes(100, 10);
  std::map<std::string, std::string> files{
      {"leture.htm",
       "<html><head><style>img { display: block }</style></head><body style=\"margin: 0\">"
       "<img src=\"b&period;png\"><img src=\"a&nbsp;b.png\"><img src=\"c&#0;.png\">"
       "<img src=\"d\re.png\"><img src=\"f\r\ng.png\"></body></html>"},
      {"b.png", picture},
      {"a\xC2\xA0"
       "b.png",
       picture},
      {"c\xEF\xBF\xBD.png", picture},
      {"de.png", picture},
      {"fg.png", picture},
  };
  expectPicturesOneBelowTheOther(files, home.path() + "/honest", 5);
}

// A page names pictures with spaces and Chinese in their names and queries, as people write
// them; curl refuses a space in a URL, so each is asked for escaped (the server and the folder
// read the escapes back) and drawn.
TEST_F(WebViewDrawingTest, PicturesNamedWithSpacesOrChineseAreAskedForEscapedAndDrawn) {
  std::string picture = testsupport::pngBytes(100, 10);
  std::map<std::string, std::string> files{
      {"leture.htm",
       "<html><head><style>img { display: block }</style></head><body style=\"margin: 0\">"
       "<img src=\"a b.png\"><img src=\"\xE8\xAE\xB2 \xE4\xB9\x89.png\">"
       "<img src=\"q.png?v=a b\"><img src=\"./sub/../c%20d.png\"></body></html>"},
      {"a b.png", picture},
      {"\xE8\xAE\xB2 \xE4\xB9\x89.png", picture},
      {"q.png", picture},
      {"c d.png", picture},
  };
  expectPicturesOneBelowTheOther(files, home.path() + "/spaces", 4);
}

TEST_F(WebViewDrawingTest, ASheetOnItsOwnChainOfImportsAnswersEmptyAndTheRestApplies) {
  LoopbackServer server([](httplib::Server& s) {
    auto sheet = [&s](const std::string& path, const std::string& text) {
      s.Get(path, [text](const httplib::Request&, httplib::Response& res) {
        res.set_content(text, "text/css");
      });
    };
    sheet("/notes.htm",
          "<html><head><link rel=\"stylesheet\" href=\"a.css\"></head><body>"
          "<div class=\"a\"></div><div class=\"b\"></div></body></html>");
    sheet("/a.css", "@import url(b.css);\nbody { margin: 0 } .a { height: 50px; background: red }");
    sheet("/b.css",
          "@import url(a.css);\n@import url(b.css);\n.b { height: 50px; background: blue }");
  });
  loadAll(server.url("/notes.htm"));
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 320, 50, 0xFF0000), 0);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 50, 320, 50, 0x0000FF), 0);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 100, 320, 112, kWhite), 0);
  cairo_surface_destroy(surface);
  auto paths = server.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/a.css"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/b.css"), 1);
}

TEST_F(WebViewDrawingTest, APageBeyondTheDepthBoundIsDrawnUpToIt) {
  // Each level draws one blue line below the one before: the levels up to the bound draw, the
  // ones beyond it do not.
  std::string page = "<html><body style=\"margin: 0\">" +
                     repeat("<div style=\"border-top: 1px solid #0000ff\">", 200) +
                     "</body></html>";
  loadAll("file://" + writePage("deep.htm", page));
  cairo_surface_t* surface = drawn(*web);
  int levels = HTMLPageBounds::kMaxDepth - 2;  // beneath html and body
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 320, levels, 0x0000FF), 0);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, levels, 320, 212 - levels, kWhite), 0);
  cairo_surface_destroy(surface);
}

// A black and white PNG of `width` x `height` pixels, all black, in a few KB however large: its
// rows of zeros deflate to almost nothing.
std::string blackPNG(std::uint32_t width, std::uint32_t height) {
  auto big32 = [](std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
  };
  auto chunk = [&big32](std::string& out, const char* type, const std::string& data) {
    big32(out, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    big32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  };
  std::string header;
  big32(header, width);
  big32(header, height);
  header +=
      std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
  std::string rows(static_cast<std::size_t>((width + 7) / 8 + 1) * height, '\0');
  uLongf length = compressBound(rows.size());
  std::string deflated(length, '\0');
  compress2(reinterpret_cast<Bytef*>(deflated.data()), &length,
            reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9);
  deflated.resize(length);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", deflated);
  chunk(png, "IEND", "");
  return png;
}

long peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

// Pages that were within the bounds a page is checked against in this process, or that the
// bounds read otherwise than the parser does, and that crashed the application, held its main
// loop for seconds or grew it by gigabytes. Each is drawn in a renderer process: the ones an
// ordinary bound inside the renderer holds finish (drawn, or drawn cut); the ones only a limit
// holds fail at it.
struct RendererHostilePage {
  enum Outcome { Finishes, Fails, FinishesOrFails };
  const char* name;
  std::map<std::string, std::string> files;
  Outcome outcome;
  double deadlineSeconds;
};

std::vector<RendererHostilePage> rendererHostilePages() {
  const std::string comment = "<!-- x --!>";
  auto pictures = [](const std::string& name, int times) {
    std::string page = "<html><body>";
    for (int i = 0; i < times; ++i)
      page += "<img src=\"" + name + "?" + std::to_string(i) + "\" width=10 height=10>";
    return page + "讲义</body></html>";
  };
  // Forty different characters, each over the others at the page's corner.
  std::string glyphs = "<html><head><meta charset=\"utf-8\"></head><body>";
  for (int i = 0; i < 40; ++i) {
    std::string character = {static_cast<char>(0xE4), static_cast<char>(0xB8),
                             static_cast<char>(0x80 + i)};
    glyphs += "<span style=\"position: absolute; left: 0; top: 0; font-size: 8000px\">" +
              character + "</span>";
  }
  glyphs += "</body></html>";
  std::string nestedTables = "<html><body>";
  for (int i = 0; i < 20; ++i) nestedTables += "<div style=\"display: table\">";
  nestedTables += "讲义</body></html>";
  std::string placed = "<html><body>";
  for (int i = 0; i < 5000; ++i) {
    placed += "<p style=\"position: absolute; left: " + std::to_string(i % 300) +
              "px; top: " + std::to_string(i % 200) + "px\">讲义 " + std::to_string(i) + "</p>";
  }
  std::string selector =
      "<html><head><style>section div div div div span { color: red }</style></head>"
      "<body><p>" +
      repeat("<div>", 120) + "<span>讲义</span></body></html>";
  std::string imports;
  for (int i = 0; i < 63; ++i) imports += "@import url(big.css);\n";
  return {
      {"a comment the parser ends early, then 80,000 spans",
       {{"leture.htm", comment + repeat("<span>", 80000) + "讲义"}},
       RendererHostilePage::FinishesOrFails,
       0.25},
      {"a comment, then a column span of 2^31 - 1",
       {{"leture.htm", "<!-->" + std::string("<table><tr><td colspan=2147483647>讲义</td></tr>"
                                             "</table>")}},
       RendererHostilePage::Fails,
       0.25},
      {"a comment, then 20 nested tables",
       {{"leture.htm", "<!--->" + repeat("<table><tr><td>", 20) + "讲义"}},
       RendererHostilePage::Finishes,
       30},
      {"SVG style, then 10,000 nested divs",
       {{"leture.htm", "<svg><style>" + repeat("<div>", 10000) + "讲义"}},
       RendererHostilePage::Fails,
       0.25},
      {"a 30000 x 30000 picture named twenty times",
       {{"leture.htm", pictures("huge.png", 20)}, {"huge.png", blackPNG(30000, 30000)}},
       RendererHostilePage::Finishes,
       30},
      {"twenty names of an 8192 x 8192 picture",
       {{"leture.htm", pictures("large.png", 20)}, {"large.png", blackPNG(8192, 8192)}},
       RendererHostilePage::Finishes,
       30},
      {"40 glyphs at 8000 px", {{"leture.htm", glyphs}}, RendererHostilePage::Finishes, 30},
      {"5,000 absolutely placed paragraphs",
       {{"leture.htm", placed}},
       RendererHostilePage::Finishes,
       30},
      {"20 nested divs displayed as tables",
       {{"leture.htm", nestedTables}},
       RendererHostilePage::Finishes,
       30},
      {"a descendant selector over 120 nested divs",
       {{"leture.htm", selector}},
       RendererHostilePage::Fails,
       0.25},
      {"one 1 MiB sheet imported 63 times",
       {{"leture.htm",
         "<html><head><link rel=\"stylesheet\" href=\"a.css\"></head>"
         "<body><p>讲义</p></body></html>"},
        {"a.css", imports},
        {"big.css", "p { color: #333333 }\n" + std::string(1 << 20, ' ')}},
       RendererHostilePage::Finishes,
       30},
  };
}

// From the server and from the downloaded copy: the main loop keeps answering, this process
// grows by no more than a few pictures' pixels, the delegate hears of a failed load where the
// renderer was ended, and no renderer is left once the view goes.
TEST_F(WebViewDrawingTest, AHostilePageHoldsOnlyItsRenderer) {
  for (const auto& hostile : rendererHostilePages()) {
    SCOPED_TRACE(hostile.name);
    fromServerAndFile(hostile.files, home.path() + "/hostile", [&](const std::string& url) {
      long peakBefore = peakResidentBytes();
      testsupport::MainLoopProbe probe;
      web = mediatest::patientView(Rect{0, 0, 320, 212});
      web->setDelegate(delegate);
      RendererLimits limits;
      limits.deadlineSeconds = hostile.deadlineSeconds;
      // A page that must finish gets its time in CPU as well as in real time: the 5,000
      // paragraphs take an optimised build 0.35 s of the default 5 CPU seconds, a sanitizer
      // build 2.5 s, and a loaded machine took that past the 5.
      if (hostile.outcome == RendererHostilePage::Finishes)
        limits.cpuSeconds = static_cast<int>(hostile.deadlineSeconds);
      web->setRendererLimits(limits);
      web->loadRequest(URLRequest(url));
      cairo_surface_destroy(drawn(*web));
      ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
      cairo_surface_destroy(drawn(*web));
      if (hostile.outcome == RendererHostilePage::Finishes) {
        EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
        cairo_surface_t* surface = drawn(*web);
        EXPECT_GT(testsupport::pixelsNotOf(surface, 0, 0, 320, 212, 0x000000), 0) << "drawn";
        cairo_surface_destroy(surface);
      } else if (hostile.outcome == RendererHostilePage::Fails) {
        ASSERT_EQ(delegate->events.back(), "fail");
      }
      if (delegate->events.back() == "fail") {
        EXPECT_EQ(delegate->error->domain(), kURLErrorDomain);
        EXPECT_EQ(delegate->error->code(), kURLErrorCannotDecodeContentData);
      }
      EXPECT_LT(probe.longestWait(), testsupport::MainLoopProbe::kAnswerSeconds);
      // The view's pictures (two at most at a time) and the page's bytes, with room to spare.
      EXPECT_LT(peakResidentBytes() - peakBefore, 64L << 20);
      web.reset();
      EXPECT_TRUE(RunLoop::main()->runUntilWatching([] {
        return RendererProcess::liveChildren() == 0;
      })) << "no renderer outlives its view";
    });
  }
}

// The renderer's budget of picture pixels holds on its own, with no address-space limit behind
// it: pictures are decoded while their pixels together stay within the budget, and one that
// would pass it is refused from its header (the page still draws, without it). Any of them
// would decode in under 70 MiB.
TEST_F(WebViewDrawingTest, APictureBeyondThePixelBudgetIsRefusedWithoutAnAddressSpaceLimit) {
  constexpr std::uint32_t kSide = 4096;
  static_assert(std::int64_t{kSide} * kSide == PageRenderer::kMaxPicturePixels);
  struct Picture {
    std::uint32_t height;  // of kSide columns
    bool drawn;
  };
  struct Case {
    const char* name;
    std::vector<Picture> pictures;  // decoded in this order
  };
  // The last case fills the budget exactly over two pictures; a third of one row passes it.
  const std::vector<Case> cases = {
      {"a row beyond the budget", {{kSide + 1, false}}},
      {"the budget, then a row more", {{kSide - 1, true}, {1, true}, {1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(home.path() + "/budget");
    std::string body;
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
      std::string name = "p" + std::to_string(i) + ".png";
      testsupport::writeFile(home.path() + "/budget/" + name,
                             blackPNG(kSide, c.pictures[i].height));
      body += "<img src=\"" + name + "\" width=100 height=50 style=\"display: block\">";
    }
    std::string page =
        writePage("budget/page.htm", "<html><body style=\"margin: 0\">" + body + "</body></html>");
    web = mediatest::patientView(Rect{0, 0, 320, 212});
    delegate = std::make_shared<Recorder>();
    web->setDelegate(delegate);
    RendererLimits unbounded;
    unbounded.addressSpaceBytes = 0;  // no limit: only the budget can refuse a picture
    unbounded.cpuSeconds = 30;        // decoding 16 million pixels under a sanitizer
    unbounded.deadlineSeconds = 30;
    web->setRendererLimits(unbounded);
    load("file://" + page);
    ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }));
    cairo_surface_t* surface = drawn(*web);
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
      int notBlack = testsupport::pixelsNotOf(surface, 0, 50.0 * i, 100, 50, 0x000000);
      if (c.pictures[i].drawn) {
        EXPECT_EQ(notBlack, 0) << "picture " << i << " drawn";
      } else {
        EXPECT_GT(notBlack, 4000) << "picture " << i << " refused";
      }
    }
    cairo_surface_destroy(surface);
  }
}

// A renderer that crashes (a signal sent to it) fails the load, the view draws nothing, and the
// next page loads and draws as ever.
TEST_F(WebViewDrawingTest, ARendererThatCrashesFailsTheLoad) {
  std::string slow = writePage("slow.htm", mediatest::kSlowPage);
  web = mediatest::patientView(Rect{0, 0, 320, 212});
  web->setDelegate(delegate);
  RendererLimits patient;
  patient.deadlineSeconds = 60;
  patient.cpuSeconds = 60;
  web->setRendererLimits(patient);
  web->loadRequest(URLRequest("file://" + slow));
  ASSERT_TRUE(RunLoop::main()->runUntilWatching([&] { return web->rendererPid() != 0; }));
  ASSERT_EQ(::kill(web->rendererPid(), SIGSEGV), 0);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail"}));
  EXPECT_EQ(delegate->error->code(), kURLErrorCannotDecodeContentData);
  EXPECT_FALSE(web->isLoading());
  EXPECT_FALSE(web->isLoadingResources());
  EXPECT_NE(web->loadedHTML().find("讲义"), std::string::npos) << "the page did arrive";
  cairo_surface_t* nothing = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(nothing, 0, 0, 320, 212, 0x000000), 0);
  cairo_surface_destroy(nothing);
  EXPECT_FALSE(web->isLoadingResources()) << "a page its renderer failed on is not drawn again";

  loadAll("file://" + writeDrawnPage());
  EXPECT_EQ(delegate->events.back(), "finish");
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 70, 100, 50, kFigure), 0) << "the picture";
  cairo_surface_destroy(surface);
}

// A new load and `stopLoading` end the renderer at once, and the delegate hears nothing of it.
TEST_F(WebViewDrawingTest, ANewLoadOrStopEndsTheRendererAtOnce) {
  std::string slow = writePage("slow.htm", mediatest::kSlowPage);
  RendererLimits patient;
  patient.deadlineSeconds = 60;
  patient.cpuSeconds = 60;
  web->setRendererLimits(patient);
  for (bool stop : {true, false}) {
    web->loadRequest(URLRequest("file://" + slow));
    ASSERT_TRUE(RunLoop::main()->runUntilWatching([&] { return web->rendererPid() != 0; }));
    if (stop) {
      web->stopLoading();
    } else {
      web->loadRequest(URLRequest("file://" + writePage("next.htm", kPage)));
    }
    EXPECT_EQ(web->rendererPid(), 0);
    // The next page's renderer may be at work already; the dropped one is gone.
    int left = stop ? 0 : 1;
    EXPECT_TRUE(RunLoop::main()->runUntilWatching(
        [left] { return RendererProcess::liveChildren() <= left; }, seconds(5)));
  }
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(30)));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "start", "start", "finish"}));
}

}  // namespace
}  // namespace platform
