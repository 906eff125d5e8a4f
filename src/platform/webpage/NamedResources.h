#pragma once
// NamedResources: what a page's own documents name for the web view to fetch, read as its renderer
// reads them, in their order: the page's stylesheets (`<link rel=stylesheet href>`, its `rel`
// exactly "stylesheet" as the renderer takes it; `@import` in its `<style>` elements) and pictures
// (`<img src>`, `url(...)` in its `<style>` elements and `style` attributes), then what each sheet
// fetched for it names (its `@import`s as sheets, its other `url(...)`s as pictures). Attribute
// values are read with their character references (`CharacterReferences`); what a comment, a script
// or another element of raw text holds names nothing. A reference is made absolute by `resolve`,
// against the page's base (`pageBase`) or, in a sheet, against the sheet's own URL: the renderer's
// container resolves with these same two functions, so what the view fetches is what the renderer
// draws with. Only what `PageResourcePolicy` lets the page have is named, each URL once.
//
// Whatever the documents hold, the work is linear in what is read and what is kept is bounded,
// for the page and its sheets together: at most `kMaxReferences` references are read (each one
// counts, a repeated one too) and `kMaxReadBytes` bytes of references and of the bases they are
// made absolute against; a reference, a base or a URL longer than a fetchable one
// (`PageResourcePolicy::kMaxURLBytes`) is dropped as read; at most `kMaxStylesheets` sheets and
// `kMaxImages` pictures are named. Reading stops once the references or their bytes are spent.
//
// One object per load, used by one thread at a time (the web view reads with it on a serial
// queue of its own, off the main thread). `pageBase` and `resolve` are pure: any thread.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webpage/PageResourcePolicy.h"

namespace platform {

class NamedResources {
 public:
  static constexpr std::size_t kMaxReferences = 8192;
  static constexpr std::size_t kMaxReadBytes = 2u << 20;
  static constexpr std::size_t kMaxStylesheets = PageResourcePolicy::kMaxStylesheets;
  static constexpr std::size_t kMaxImages = PageResourcePolicy::kMaxImages;

  struct Name {
    bool stylesheet = false;
    std::string url;
    bool operator==(const Name&) const = default;
  };

  explicit NamedResources(std::string pageURL) : pageURL_(std::move(pageURL)) {}

  // What the page's text names, in its order. Read once per load, before its sheets.
  std::vector<Name> readPage(std::string_view html);
  // What the sheet fetched from `sheetURL` names that was not named before, in its order.
  std::vector<Name> readStylesheet(const std::string& sheetURL, std::string_view css);

  // The URL the page's references are made absolute against: its first `<base href>`, made
  // absolute against the page, unless that is longer than a fetchable URL; else the page's own.
  static std::string pageBase(const std::string& pageURL, std::string_view html);
  // `reference` (as the document's parser read it) made absolute against `base`, as a browser's
  // URL parser reads it: tabs and line breaks anywhere in it are dropped, and spaces, control
  // bytes and quotes at its ends (a style's `url( "x" )` comes with them from the renderer's
  // style reader); what is left that a URL cannot carry raw (a space inside, a control byte,
  // non-ASCII text) is escaped (`RelativeURL::escaped`), so the result can be asked for.
  static std::string resolve(const std::string& base, std::string_view reference);

 private:
  // Names `reference` against `base` when the budget and the bounds allow; false once the
  // references or their bytes are spent.
  bool name(bool stylesheet, std::string_view reference, const std::string& base,
            std::vector<Name>* out);
  bool readStyle(std::string_view css, bool sheetsToo, const std::string& base,
                 std::vector<Name>* out);

  std::string pageURL_;
  std::string pageBase_;
  std::size_t references_ = 0;
  std::size_t readBytes_ = 0;
  std::set<std::string> sheets_;
  std::set<std::string> images_;
};

}  // namespace platform
