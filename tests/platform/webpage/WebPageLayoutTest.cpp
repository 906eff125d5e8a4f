// WebPageLayout and the process's end: a layout under way when the process exits is waited for,
// since the text shaping it runs on reads tables that the libraries free among the exit handlers.
// And what a layout asks for: the very URLs the view's own reading of the page names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "platform/webpage/NamedResources.h"
#include "platform/webpage/WebPageLayout.h"

namespace platform {
namespace {

// Long enough to be under way while the exit handlers run (they take microseconds): every
// paragraph is shaped and broken into lines. Short enough to end well within the exit's wait on a
// busy machine under a sanitizer, so only a missing wait can fail the test.
std::string longPage() {
  std::string html = "<html><body>";
  for (int i = 0; i < 60; ++i) {
    html += "<p>Paragraph " + std::to_string(i) +
            ": the lecture's notes, with enough words in them to wrap over several lines of a "
            "narrow view, 会计继续教育的讲义。</p>";
  }
  return html + "</body></html>";
}

// Registered before anything else, so it runs last of the exit handlers: by then no layout may
// be running any more.
void exitWithTheLayoutsLeft() { ::_exit(WebPageLayout::layoutsInFlight() == 0 ? 0 : 3); }

TEST(WebPageLayoutExitTest, TheProcessEndsOnlyOnceTheLayoutUnderWayHasEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exitWithTheLayoutsLeft);
        std::thread([page = longPage()] {
          WebPageLayout::layOut(page, "http://127.0.0.1/notes.html", {}, 120, 400);
        }).detach();
        while (WebPageLayout::layoutsInFlight() == 0) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The renderer's parser and style reader, and the view's reading of the same page, make the same
// URLs of its sheets and pictures: character references, line breaks, quotes and spaces in
// `url(...)`, and the page's bases, read alike.
TEST(WebPageLayoutTest, TheRendererAsksForWhatTheViewNames) {
  const std::string page = "http://site.test/notes/page.htm";
  const std::string html =
      "<html><head><base href=\"http://cdn.test/lib/\"><base href=\"http://later.test/\">"
      "<link rel=stylesheet href=\"s&period;css\"><link rel=StyleSheet href=\"t.css\">"
      "<link rel=\"alternate stylesheet\" href=\"u.css\"><style>div { background: url( 'bg.png' ) }"
      "p { background-image: url(\"fg.png\") } li { list-style-image: url(list.png) }"
      "h1 { background: url(''h1.png'') }</style>"
      "</head><body><img src=\"b&period;png\"><img src=\"a&nbsp;b.png\"><img src=\"c&#0;.png\">"
      "<img src=\"d\re.png\"><img src=\"f\r\ng.png\"><img src=\" h.png \"><img src=\"/i.png\">"
      "<img src=\"x.png?a=1&copy=2\"><div style=\"height: 10px\"></div><p>讲义</p><h1>x</h1>"
      "<ul><li>one</li></ul><span style=\"background: url(&quot;s.png&quot;)\">x</span>"
      "</body></html>";
  auto layout = WebPageLayout::layOut(html, page, {}, 320, 200);
  NamedResources named(page);
  std::set<std::string> sheets, pictures;
  for (const auto& name : named.readPage(html))
    (name.stylesheet ? sheets : pictures).insert(name.url);
  auto wantedSheets = layout->wantedStylesheets();
  auto wantedPictures = layout->wantedImages();
  EXPECT_EQ(std::set<std::string>(wantedSheets.begin(), wantedSheets.end()), sheets);
  EXPECT_EQ(std::set<std::string>(wantedPictures.begin(), wantedPictures.end()), pictures);
  EXPECT_EQ(pictures.size(), 12u);
}

}  // namespace
}  // namespace platform
