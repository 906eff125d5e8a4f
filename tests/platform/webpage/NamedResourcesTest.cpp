// What a page's documents name for the view to fetch, read as the page's parser and the
// renderer's style reader read them, in their order, each once, within the reading's bounds
// whatever the documents hold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webpage/NamedResources.h"

namespace platform {
namespace {

using Names = std::vector<NamedResources::Name>;

NamedResources::Name sheet(std::string url) { return {true, std::move(url)}; }
NamedResources::Name picture(std::string url) { return {false, std::move(url)}; }

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kPage = "http://site.test/notes/page.htm";

TEST(NamedResourcesTest, APageNamesItsSheetsAndPicturesInItsOrder) {
  NamedResources named(kPage);
  Names names = named.readPage(
      "<html><head><link rel=stylesheet href=\"a.css\"><link rel=icon href=i.png>"
      "<link rel=\"Alternate StyleSheet\" href=alt.css><link rel=\"stylesheet \" href=sp.css>"
      "<style>@import 'b.css'; /* url(hidden.png) */ p { background: url( \"c.png\" ) }"
      "</style><title><img src=title.png></title></head>"
      "<body><img src=d.png><IMG SRC='e.png?x=1&amp;y=2' src=second.png>"
      "<div style=\"background:url(f.png)\"></div><!-- <img src=\"comment.png\"> -->"
      "<script>var s = '<img src=script.png>';</script><a href=\"other.htm\">url(text.png)</a>"
      "<img src=\"http://other.test/g.png\"><img src=\"&#104;.png\"><img src=d.png><img src=''>"
      "<img src=\" &#9;\n\"><p style=\"background: url( '' )\"></p></body></html>");
  EXPECT_EQ(names,
            (Names{sheet("http://site.test/notes/a.css"), sheet("http://site.test/notes/b.css"),
                   picture("http://site.test/notes/c.png"), picture("http://site.test/notes/d.png"),
                   picture("http://site.test/notes/e.png?x=1&y=2"),
                   picture("http://site.test/notes/f.png"), picture("http://other.test/g.png"),
                   picture("http://site.test/notes/h.png")}));
}

// What the renderer's parser makes of an attribute is the URL named: its character references
// read, line breaks and tabs dropped, spaces at its ends trimmed.
TEST(NamedResourcesTest, APicturesNameIsReadAsTheParserReadsIt) {
  struct Case {
    std::string written;
    std::string url;
  } cases[] = {
      {"b&period;png", "http://site.test/notes/b.png"},
      {"a&nbsp;b.png", "http://site.test/notes/a%C2%A0b.png"},
      {"c&#0;.png", "http://site.test/notes/c%EF%BF%BD.png"},
      {"d\r.png", "http://site.test/notes/d.png"},
      {"e\r\nf\t.png", "http://site.test/notes/ef.png"},
      {"  \n g.png \f", "http://site.test/notes/g.png"},
      {"/root.png", "http://site.test/root.png"},
      {"//cdn.test/x.png", "http://cdn.test/x.png"},
      // What a URL cannot carry raw is escaped; what is escaped already stays.
      {"a b.png?v=c d#e f", "http://site.test/notes/a%20b.png?v=c%20d#e%20f"},
      {"\xE8\xAE\xB2\xE4\xB9\x89.png", "http://site.test/notes/%E8%AE%B2%E4%B9%89.png"},
      {"a&#1;&quot;&lt;&gt;.png", "http://site.test/notes/a%01%22%3C%3E.png"},
      {"a%20b.png", "http://site.test/notes/a%20b.png"},
      {"./sub/../../x.png", "http://site.test/x.png"},
  };
  for (const auto& c : cases) {
    NamedResources named(kPage);
    EXPECT_EQ(named.readPage("<img src=\"" + c.written + "\">"), Names{picture(c.url)})
        << c.written;
  }
}

// The page's first base counts, for its own references; a sheet's references are its own.
TEST(NamedResourcesTest, ThePagesFirstBaseAndASheetNameAgainstThemselves) {
  const std::string html =
      "<img src=before.png><base href=\"http://cdn.test/lib/\"><base href=\"http://later.test/\">"
      "<link rel=stylesheet href=\"s.css\"><img src=after.png>";
  EXPECT_EQ(NamedResources::pageBase(kPage, html), "http://cdn.test/lib/");
  NamedResources named(kPage);
  EXPECT_EQ(named.readPage(html),
            (Names{picture("http://cdn.test/lib/before.png"), sheet("http://cdn.test/lib/s.css"),
                   picture("http://cdn.test/lib/after.png")}));
  EXPECT_EQ(
      named.readStylesheet("http://cdn.test/lib/css/s.css",
                           "@import url(more.css); @import \"s.css\";"
                           "body { background: URL('bg.png') } p { background: "
                           "url(/notes/../after.png) }"),
      (Names{sheet("http://cdn.test/lib/css/more.css"), sheet("http://cdn.test/lib/css/s.css"),
             picture("http://cdn.test/lib/css/bg.png"), picture("http://cdn.test/after.png")}));
  EXPECT_EQ(named.readStylesheet("http://cdn.test/lib/css/more.css", "a { b: url(bg.png) }"),
            Names{})
      << "named once";
  EXPECT_EQ(NamedResources::pageBase(kPage, "<!-- <base href=\"http://x.test/\"> --><p>"), kPage);
}

// Only what the page may have is named, each once, and no more sheets and pictures than a page
// may fetch.
TEST(NamedResourcesTest, APageNamesOnlyWhatItMayHaveUpToItsCaps) {
  NamedResources named(kPage);
  std::string html = "<img src=\"file:///etc/passwd\"><img src=\"" + std::string(9000, 'a') +
                     "\"><img src=\"data:image/png;base64,AAAA\">";
  for (int i = 0; i < 40; ++i) html += "<link rel=stylesheet href=s" + std::to_string(i) + ".css>";
  for (int i = 0; i < 300; ++i) html += "<img src=p" + std::to_string(i % 280) + ".png>";
  Names names = named.readPage(html);
  ASSERT_EQ(names.size(), NamedResources::kMaxStylesheets + NamedResources::kMaxImages);
  EXPECT_EQ(names.front(), sheet("http://site.test/notes/s0.css"));
  EXPECT_EQ(names[NamedResources::kMaxStylesheets], picture("http://site.test/notes/p0.png"));
  EXPECT_EQ(names.back(), picture("http://site.test/notes/p255.png"));

  NamedResources file("file:///home/L/notes/page.htm");
  EXPECT_EQ(file.readPage("<img src=\"x.png\"><img src=\"../other/y.png\">"
                          "<img src=\"http://site.test/z.png\">"),
            Names{picture("file:///home/L/notes/x.png")});
}

// Hostile documents cost what their reading is bounded to: a base longer than a fetchable URL is
// dropped as read, and references are counted one by one, repeated ones too, and with the bytes
// of the base each is made absolute against.
TEST(NamedResourcesTest, ReadingStopsAtItsBoundsWhateverTheDocumentsHold) {
  struct Case {
    const char* name;
    std::string html;
    Names names;
    bool spent;
  } cases[] = {
      {"a base of 780,000 bytes",
       "<base href=\"http://site.test/" + std::string(780000, 'b') + "/\"><img src=x.png>",
       {picture("http://site.test/notes/x.png")},
       false},
      {"references beyond the count, all of one name",
       "<style>" + repeat("url(a.png)", NamedResources::kMaxReferences) + "url(z.png)</style>",
       {picture("http://site.test/notes/a.png")},
       true},
      {"a base of 8 KiB with its references",
       "<base href=\"http://site.test/" + std::string(8000, 'b') + "/\"><style>" +
           repeat("url(a.png)", 300) + "url(z.png)</style>",
       {picture("http://site.test/" + std::string(8000, 'b') + "/a.png")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedResources named(kPage);
    EXPECT_EQ(named.readPage(c.html), c.names);
    EXPECT_EQ(named.readStylesheet("http://site.test/s.css", "url(more.png)").empty(), c.spent)
        << "a spent reading is spent for the page's sheets too";
  }
}

}  // namespace
}  // namespace platform
