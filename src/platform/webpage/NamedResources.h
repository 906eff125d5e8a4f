#pragma once
// NamedResources: the URLs a page's own documents name, as the application read them: every
// attribute value of the page's tags and every `url(...)` and `@import` of its styles, made
// absolute against the page (and the bases it names) and, for a stylesheet, against the sheet.
// The web view fetches for a page only what is named here, whatever its renderer asks for: a
// URL the renderer makes up (one carrying what it read) is never fetched. It errs on naming
// more than the renderer uses, never on naming what no document of the page holds.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class NamedResources {
 public:
  // The most URLs kept for one page; references beyond are not named.
  static constexpr std::size_t kMaxNames = 1 << 16;

  // What the page at `pageURL` names in its text.
  void addPage(const std::string& pageURL, std::string_view html);
  // What the stylesheet fetched from `sheetURL` names.
  void addStylesheet(const std::string& sheetURL, std::string_view css);
  bool names(const std::string& url) const { return urls_.count(url) != 0; }
  void clear();

  // The most bases a page may name its references against.
  static constexpr std::size_t kMaxBases = 8;

  struct Attribute {
    std::string tag;    // lower case
    std::string name;   // lower case
    std::string value;  // its character references read
  };
  // The attributes of a page's tags, and the references in a style's text.
  static std::vector<Attribute> attributes(std::string_view html);
  static std::vector<std::string> styleReferences(std::string_view css);

 private:
  void addAll(const std::vector<std::string>& references, const std::vector<std::string>& bases);

  std::vector<std::string> pageBases_;
  std::set<std::string> urls_;
};

}  // namespace platform
