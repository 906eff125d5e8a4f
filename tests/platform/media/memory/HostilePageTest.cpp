// A generator of hostile notes pages (long bases, many bases, many references, a big sheet, a
// chain of imports, long names), each loaded by a web view with the real renderer from a loopback
// server, as a page on the course server or on its path could be, and from a stored copy in the
// learner's folder. Whatever a page holds, the application's main loop keeps answering within
// `MainLoopProbe::kAnswerSeconds`, what this process holds while the page loads grows by less
// than `kMostHeld`, and the server is asked for no more than a page may fetch.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "WebViewTesting.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/WebView.h"
#include "platform/webpage/PageResourcePolicy.h"
#include "support/Files.h"
#include "support/MainLoopProbe.h"
#include "support/ResidentSize.h"
#include "support/TempHome.h"
#include "support/heap/HeapCounter.h"

namespace platform {
namespace {

constexpr std::size_t MiB = 1u << 20;

// The page's resources' budget, the room their vectors keep to grow and one copy while one grows,
// and the page's own text a few times over.
constexpr std::size_t kMostHeld = 4 * WebView::kMaxResourceBytes + 8 * MiB;

// Sanitized builds run the same shapes at a quarter of their size: each still many times what
// the reading is bounded to.
constexpr std::size_t kScale = testsupport::kSanitizedBuild ? 4 : 1;

// What a hostile page is made of; every part left at zero is left out.
struct Shape {
  const char* name;
  std::size_t bases = 0;  // <base> tags, each of `baseBytes`
  std::size_t baseBytes = 0;
  std::size_t references = 0;  // url(...) in the page's style, each a name of its own ...
  bool oneName = false;        // ... or all the same one
  std::size_t sheetBytes = 0;  // a linked sheet of url(a) this long
  std::size_t chain = 0;       // sheets, each importing the next and naming `references` pictures
  std::size_t longNames = 0;   // pictures named by URLs of 8,000 bytes
};

// A short name of its own for each number: "a", "b", ..., "ba", ...
std::string shortName(std::size_t number) {
  std::string name;
  do {
    name.insert(name.begin(), static_cast<char>('a' + number % 26));
    number /= 26;
  } while (number > 0);
  return name;
}

std::string references(std::size_t count, bool oneName, const std::string& prefix = "") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += "url(" + prefix + (oneName ? "a" : shortName(i)) + ")";
  return text;
}

// The files of the page made of `shape` ("page.htm" and its sheets), by name: the server answers
// a name in any folder, so the page's bases take nothing away.
std::map<std::string, std::shared_ptr<const std::string>> filesOf(const Shape& shape) {
  std::map<std::string, std::shared_ptr<const std::string>> files;
  std::string page = "<html><head>";
  if (shape.sheetBytes > 0 || shape.chain > 0) page += "<link rel=stylesheet href=s0.css>";
  for (std::size_t i = 0; i < shape.bases; ++i) {
    page += "<base href=\"/" + std::string(shape.baseBytes, 'b') + std::to_string(i) + "/\">";
  }
  if (shape.references > 0 && shape.chain == 0) {
    page += "<style>" + references(shape.references, shape.oneName) + "</style>";
  }
  page += "</head><body>讲义";
  for (std::size_t i = 0; i < shape.longNames; ++i) {
    page += "<img src=\"" + std::string(8000, 'n') + std::to_string(i) + ".png\">";
  }
  files["page.htm"] = std::make_shared<const std::string>(page + "</body></html>");
  if (shape.sheetBytes > 0) {
    files["s0.css"] = std::make_shared<const std::string>(references(shape.sheetBytes / 6, true));
  }
  for (std::size_t i = 0; i < shape.chain; ++i) {
    std::string prefix = "p" + std::to_string(i) + "-";
    files["s" + std::to_string(i) + ".css"] = std::make_shared<const std::string>(
        "@import url(s" + std::to_string(i + 1) +
        ".css);\np { background: " + references(shape.references, false, prefix) + " }");
  }
  return files;
}

std::vector<Shape> hostileShapes() {
  return {
      {.name = "a page of 1 MB: a base of 780,000 bytes, then 30,000 short references",
       .bases = 1,
       .baseBytes = 780000 / kScale,
       .references = 30000 / kScale},
      {.name = "the same at 226 KB",
       .bases = 1,
       .baseBytes = 170000 / kScale,
       .references = 6500 / kScale},
      {.name = "seven bases of 16 KiB and 8,192 one-letter references",
       .bases = 7,
       .baseBytes = 16 * 1024,
       .references = 8192,
       .oneName = true},
      {.name = "seven bases of 8,000 bytes and 8,192 one-letter references",
       .bases = 7,
       .baseBytes = 8000,
       .references = 8192,
       .oneName = true},
      {.name = "a page of 105 bytes linking a sheet of 31 MiB of url(a)",
       .sheetBytes = 31 * MiB / kScale},
      {.name = "the same with seven bases beside it",
       .bases = 7,
       .baseBytes = 4,
       .sheetBytes = 31 * MiB / kScale},
      {.name = "a chain of 40 sheets, each importing the next and naming 1,000 pictures",
       .references = 1000,
       .chain = 40},
      {.name = "120 pictures named by URLs of 8,000 bytes", .longNames = 120},
  };
}

// Loads `url` in a view of its own with the real renderer and judges this process meanwhile: the
// main loop's longest wait and how much more it held at its peak.
void loadJudged(const std::string& url) {
  auto web = WebView::create(Rect{0, 0, 320, 212});
  auto delegate = std::make_shared<mediatest::Recorder>();
  web->setDelegate(delegate);
  // A renderer that takes its page's bytes past its own bounds ends sooner; the oracle is this
  // process, not the renderer.
  RendererLimits limits;
  limits.deadlineSeconds = 3;
  web->setRendererLimits(limits);
  std::size_t before = testsupport::HeapCounter::live();
  testsupport::HeapCounter::resetPeak();
  {
    testsupport::MainLoopProbe probe;
    web->loadRequest(URLRequest(url));
    ASSERT_TRUE(RunLoop::main()->runUntil(
        [&] { return delegate->ended() && !web->isLoadingResources(); }, seconds(120)));
    EXPECT_LT(probe.longestWait(), testsupport::MainLoopProbe::kAnswerSeconds);
  }
  std::size_t grown = testsupport::HeapCounter::peak() - before;
  EXPECT_LT(grown, kMostHeld) << grown / MiB << " MiB";
  web.reset();
  EXPECT_TRUE(RunLoop::main()->runUntilWatching(
      [] { return dispatch::WorkerPool::shared().jobsInFlight() == 0; }, seconds(30)));
}

TEST(HostilePageTest, NoPageFromTheServerHoldsTheMainLoopOrGrowsTheApplication) {
  for (const Shape& shape : hostileShapes()) {
    SCOPED_TRACE(shape.name);
    const std::map<std::string, std::shared_ptr<const std::string>> files = filesOf(shape);
    mediatest::LoopbackServer server([&files](httplib::Server& s) {
      s.Get(R"(/.*)", [&files](const httplib::Request& request, httplib::Response& res) {
        auto found = files.find(request.path.substr(request.path.rfind('/') + 1));
        if (found == files.end()) {
          res.status = 404;
          return;
        }
        // Sent from the file itself: the server's copy would count as the application's.
        std::shared_ptr<const std::string> file = found->second;
        res.set_content_provider(
            file->size(), "text/html",
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              return sink.write(file->data() + offset, length);
            });
      });
    });
    loadJudged(server.url("/notes/page.htm"));
    EXPECT_LE(server.paths().size(),
              1 + PageResourcePolicy::kMaxStylesheets + PageResourcePolicy::kMaxImages);
  }
}

// A stored `leture.htm` and its sheets, read from the learner's folder, are read as bounded.
TEST(HostilePageTest, NoStoredPageHoldsTheMainLoopOrGrowsTheApplication) {
  testsupport::TempHome home;
  for (const Shape& shape : hostileShapes()) {
    SCOPED_TRACE(shape.name);
    const std::string folder = home.path() + "/notes";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : filesOf(shape)) {
      testsupport::writeFile(folder + "/" + (name == "page.htm" ? "leture.htm" : name), *text);
    }
    loadJudged("file://" + folder + "/leture.htm");
  }
}

}  // namespace
}  // namespace platform
