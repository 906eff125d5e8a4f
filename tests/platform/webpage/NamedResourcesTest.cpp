// What a page's documents name, read as the page's parser reads them: attribute values with their
// character references, styles' url(...) and @import, the page's <base>, and a sheet's own URL.

#include <gtest/gtest.h>

#include "platform/webpage/NamedResources.h"

namespace platform {
namespace {

TEST(NamedResourcesTest, APageNamesItsAttributesAndStyles) {
  NamedResources named;
  named.addPage("http://site.test/notes/page.htm",
                "<html><head><link rel=stylesheet href=\"a.css\">"
                "<style>@import 'b.css'; p { background: url( \"c.png\" ) }</style></head>"
                "<body><img src=d.png><img SRC='e.png?x=1&amp;y=2'>"
                "<div style=\"background:url(f.png)\"></div><!-- <img src=\"hidden.png\"> -->"
                "<img src=\"http://other.test/g.png\"><img src=\"&#104;.png\"></body></html>");
  for (const char* url : {"http://site.test/notes/a.css", "http://site.test/notes/b.css",
                          "http://site.test/notes/c.png", "http://site.test/notes/d.png",
                          "http://site.test/notes/e.png?x=1&y=2", "http://site.test/notes/f.png",
                          "http://other.test/g.png", "http://site.test/notes/h.png"}) {
    EXPECT_TRUE(named.names(url)) << url;
  }
  for (const char* url : {"http://site.test/notes/hidden.png", "http://site.test/notes/leak?6869",
                          "http://127.0.0.1/private", "http://site.test/notes/e.png"}) {
    EXPECT_FALSE(named.names(url)) << url;
  }
}

TEST(NamedResourcesTest, ABaseAndASheetNameAgainstThemselves) {
  NamedResources named;
  named.addPage("http://site.test/notes/page.htm",
                "<base href=\"http://cdn.test/lib/\"><link rel=stylesheet href=\"s.css\">");
  EXPECT_TRUE(named.names("http://cdn.test/lib/s.css"));
  EXPECT_FALSE(named.names("http://cdn.test/lib/bg.png")) << "before the sheet is read";
  named.addStylesheet("http://cdn.test/lib/s.css",
                      "@import url(more.css); body { background: URL('bg.png') }");
  EXPECT_TRUE(named.names("http://cdn.test/lib/bg.png"));
  EXPECT_TRUE(named.names("http://cdn.test/lib/more.css"));
  named.clear();
  EXPECT_FALSE(named.names("http://cdn.test/lib/s.css"));
}

}  // namespace
}  // namespace platform
