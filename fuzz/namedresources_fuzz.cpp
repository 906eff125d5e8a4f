// The web view's reading of what a page's documents name (`NamedResources`), on arbitrary bytes:
// the input up to its first NUL is a network page, the rest a sheet it linked; the page is read
// again as a downloaded copy. Judged by time and memory (`ResourceOracle`: the reading is linear
// in what it reads), and by what it names: no more sheets and pictures than a page may fetch,
// each once, each a URL the page may have and no longer than a fetchable one; the page's base no
// longer than one either, unless it is the page's own URL.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ResourceOracle.h"
#include "platform/webpage/NamedResources.h"
#include "platform/webpage/PageResourcePolicy.h"

namespace {

void check(const std::string& pageURL, const std::vector<platform::NamedResources::Name>& names,
           std::set<std::string>* sheets, std::set<std::string>* pictures) {
  for (const auto& name : names) {
    if (name.url.size() > platform::PageResourcePolicy::kMaxURLBytes) __builtin_trap();
    if (!platform::PageResourcePolicy::allows(pageURL, name.url)) __builtin_trap();
    if (!(name.stylesheet ? sheets : pictures)->insert(name.url).second) __builtin_trap();
  }
  if (sheets->size() > platform::NamedResources::kMaxStylesheets) __builtin_trap();
  if (pictures->size() > platform::NamedResources::kMaxImages) __builtin_trap();
}

void read(const std::string& pageURL, std::string_view page, std::string_view sheet) {
  std::string base = platform::NamedResources::pageBase(pageURL, page);
  if (base != pageURL && base.size() > platform::PageResourcePolicy::kMaxURLBytes) __builtin_trap();
  platform::NamedResources named(pageURL);
  std::set<std::string> sheets, pictures;
  check(pageURL, named.readPage(page), &sheets, &pictures);
  std::string sheetURL = sheets.empty() ? pageURL : *sheets.begin();
  check(pageURL, named.readStylesheet(sheetURL, sheet), &sheets, &pictures);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResourceOracle oracle(size);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view page = input.substr(0, split);
  std::string_view sheet = split == std::string_view::npos ? "" : input.substr(split + 1);
  read("http://notes.example/notes/page.htm", page, sheet);
  read("file:///home/learner/notes/page.htm", page, sheet);
  return 0;
}
