/*
 * Answers litehtml's host callbacks for one page, measuring and drawing text with pango and
 * drawing boxes, borders, markers and pictures with cairo. Each font litehtml asks for becomes a
 * FontFace held in fonts_ under a counter handle, which text_width and draw_text look up again.
 * Stylesheets and pictures are never fetched here: load_image and import_css put unknown allowed
 * URLs in asked_ and a wanted list, the owner drains the lists with the take methods, and
 * setStylesheet or setImage later store the result and clear asked_. The draw calls wrap their
 * work in cairo_save and cairo_restore and apply the clip rectangles stacked by set_clip.
 */
#include "platform/webpage/HTMLDocumentContainer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/webpage/NamedResources.h"
#include "platform/webpage/PageResourcePolicy.h"

namespace platform {

// Owns its pango description, freed with it when the handle is erased from fonts_; ascent and
// descent are whole pixels, and decoration holds litehtml's decoration bits.
struct HTMLDocumentContainer::FontFace {
  PangoFontDescription* description = nullptr;
  unsigned decoration = 0;
  int ascent = 0;
  int descent = 0;
  ~FontFace() { pango_font_description_free(description); }
};

namespace {

cairo_t* cairoOf(litehtml::uint_ptr hdc) { return reinterpret_cast<cairo_t*>(hdc); }

// Channels run 0 to 255 and cairo wants 0 to 1, so a red of 128 becomes about 0.502.
void setColor(cairo_t* cr, const litehtml::web_color& c) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// The length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
int sequenceLength(unsigned char lead) {
  // A lead of 0xE4 gives 3; continuation bytes 0x80 to 0xBF fall through to 1, so a stray byte is
  // stepped over alone.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The lead keeps its low 7 - length bits (mask 0x1F, 0x0F or 0x07), then each further byte adds
// six bits: E4 B8 AD gives 4, then 0x138, then 0x4E2D. Continuation bytes are not checked.
unsigned codepoint(const char* s, int length) {
  auto byte = [s](int i) { return static_cast<unsigned char>(s[i]); };
  if (length == 1) return byte(0);
  unsigned value = byte(0) & (0xFF >> (length + 1));
  for (int i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

// Scripts written without spaces between words, where a line may break between any two
// characters: CJK ideographs and punctuation, kana, Hangul, full-width forms.
bool breaksAnywhere(unsigned c) {
  // 0x4E2D lies in the first range, so each such ideograph becomes a word of its own in
  // split_text.
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// The caller owns the returned layout and must unref it; -1 takes the text up to its NUL.
PangoLayout* layoutFor(PangoContext* context, const char* text, PangoFontDescription* font) {
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

}  // namespace

HTMLDocumentContainer::HTMLDocumentContainer(std::string pageURL, std::string baseURL)
    : pageURL_(std::move(pageURL)), baseURL_(std::move(baseURL)) {
  // Measured as the UI layer draws: 72 dots per inch (a pixel is a point), no hinting, so the
  // widths litehtml lays out with are the widths drawn at any scale.
  // A font map of its own: pango's default one belongs to the thread that asks, and a page is
  // laid out and drawn on whichever thread holds it.
  fontMap_ = pango_cairo_font_map_new();
  measuring_ = pango_font_map_create_context(fontMap_);
  pango_cairo_context_set_resolution(measuring_, 72);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(measuring_, options);
  cairo_font_options_destroy(options);
}

// The context is released before the font map it was made from.
HTMLDocumentContainer::~HTMLDocumentContainer() {
  g_object_unref(measuring_);
  g_object_unref(fontMap_);
}

void HTMLDocumentContainer::setViewportSize(int width, int height) {
  viewportWidth_ = width;
  viewportHeight_ = height;
}

// Exchanging empties the list, so each URL is handed out once; asked_ still holds it, so it is not
// listed again before it is set.
std::vector<std::string> HTMLDocumentContainer::takeWantedStylesheets() {
  return std::exchange(wantedSheets_, {});
}

std::vector<std::string> HTMLDocumentContainer::takeWantedImages() {
  return std::exchange(wantedImages_, {});
}

// An empty text stays stored, so import_css later finds it and answers empty instead of asking
// again.
void HTMLDocumentContainer::setStylesheet(const std::string& url, std::string text) {
  asked_.erase(url);
  stylesheets_[url] = std::move(text);
}

// A null image stays stored: load_image sees the URL held and does not ask again, and imageFor
// answers nullptr for it.
void HTMLDocumentContainer::setImage(const std::string& url, std::shared_ptr<Image> image) {
  asked_.erase(url);
  images_[url] = std::move(image);
}

// An empty base falls back to baseURL_, so the base litehtml reports through set_base_url, which
// is ignored, never takes part.
std::string HTMLDocumentContainer::resolve(const std::string& reference,
                                           const std::string& base) const {
  return NamedResources::resolve(base.empty() ? baseURL_ : base, reference);
}

bool HTMLDocumentContainer::allows(const std::string& url) const {
  return PageResourcePolicy::allows(pageURL_, url);
}

litehtml::uint_ptr HTMLDocumentContainer::create_font(const char* faceName, int size, int weight,
                                                      litehtml::font_style italic,
                                                      unsigned int decoration,
                                                      litehtml::font_metrics* fm) {
  // A size of 1000 becomes 256; a negative one becomes 0.
  size = std::clamp(size, 0, kMaxFontSize);
  // Every page draws in the system face, which covers Chinese; a monospace request keeps
  // monospace first.
  std::string families = Font::systemFont(size).pangoDescription();
  // A substring search, so a list such as "Courier, monospace" also puts monospace first.
  if (faceName && std::string(faceName).find("monospace") != std::string::npos) {
    families = "monospace," + families;
  }
  auto face = std::make_unique<FontFace>();
  face->description = pango_font_description_from_string(families.c_str());
  // litehtml's numeric weight is passed unchanged as a PangoWeight.
  pango_font_description_set_weight(face->description, static_cast<PangoWeight>(weight));
  if (italic == litehtml::fontStyleItalic) {
    pango_font_description_set_style(face->description, PANGO_STYLE_ITALIC);
  }
  face->decoration = decoration;
  // Measured in the 72-dot context and rounded up, so an ascent of 14.2 pixels becomes 15.
  PangoFontMetrics* metrics = pango_context_get_metrics(measuring_, face->description, nullptr);
  face->ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics));
  face->descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);
  if (fm) {
    fm->ascent = face->ascent;
    fm->descent = face->descent;
    fm->height = face->ascent + face->descent;
    // The x-height is taken as half the ascent: 15 gives 7.
    fm->x_height = face->ascent / 2;
    fm->draw_spaces = decoration != litehtml::font_decoration_none;
  }
  // Handles start at 1 and only grow, so 0 is never a font and a deleted handle is not handed out
  // again.
  litehtml::uint_ptr handle = nextFont_++;
  fonts_[handle] = std::move(face);
  return handle;
}

// Erasing frees the face; after this, text_width answers 0 and draw_text draws nothing for that
// handle.
void HTMLDocumentContainer::delete_font(litehtml::uint_ptr font) { fonts_.erase(font); }

// A fresh layout per call; its logical width in pango units is rounded up to whole pixels.
int HTMLDocumentContainer::text_width(const char* text, litehtml::uint_ptr font) {
  auto it = fonts_.find(font);
  if (it == fonts_.end() || !text) return 0;
  PangoLayout* layout = layoutFor(measuring_, text, it->second->description);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return PANGO_PIXELS_CEIL(logical.width);
}

void HTMLDocumentContainer::draw_text(litehtml::uint_ptr hdc, const char* text,
                                      litehtml::uint_ptr font, litehtml::web_color color,
                                      const litehtml::position& pos) {
  auto it = fonts_.find(font);
  if (it == fonts_.end() || !text) return;
  const FontFace& face = *it->second;
  cairo_t* cr = cairoOf(hdc);
  cairo_save(cr);
  clipTo(hdc);
  PangoLayout* layout = layoutFor(measuring_, text, face.description);
  // The layout is lifted by its own baseline so that baseline lands at the box top plus the face's
  // ascent: pos.y 100 and ascent 15 put it at 115.
  double baseline = pos.y + face.ascent;
  cairo_move_to(cr, pos.x, baseline - pango_layout_get_baseline(layout) / double(PANGO_SCALE));
  setColor(cr, color);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  // Rules span pos.width as litehtml gave it: with the baseline at 115 and ascent 15, an underline
  // sits at 116.5 and a line-through at 110.
  cairo_set_line_width(cr, 1);
  auto rule = [&](double y) {
    cairo_move_to(cr, pos.x, y);
    cairo_line_to(cr, pos.x + pos.width, y);
    cairo_stroke(cr);
  };
  if (face.decoration & litehtml::font_decoration_underline) rule(baseline + 1.5);
  if (face.decoration & litehtml::font_decoration_linethrough) rule(baseline - face.ascent / 3.0);
  if (face.decoration & litehtml::font_decoration_overline) rule(pos.y + 0.5);
  cairo_restore(cr);
}

// 12 points give 16 pixels.
int HTMLDocumentContainer::pt_to_px(int pt) const {
  return static_cast<int>(std::lround(pt * 96.0 / 72.0));
}

void HTMLDocumentContainer::draw_list_marker(litehtml::uint_ptr hdc,
                                             const litehtml::list_marker& marker) {
  // Only disc, circle and square are drawn; every other marker type draws nothing here.
  if (marker.marker_type != litehtml::list_style_type_disc &&
      marker.marker_type != litehtml::list_style_type_circle &&
      marker.marker_type != litehtml::list_style_type_square) {
    return;
  }
  cairo_t* cr = cairoOf(hdc);
  cairo_save(cr);
  clipTo(hdc);
  setColor(cr, marker.color);
  const litehtml::position& p = marker.pos;
  if (marker.marker_type == litehtml::list_style_type_square) {
    cairo_rectangle(cr, p.x, p.y, p.width, p.height);
    cairo_fill(cr);
  } else {
    cairo_new_sub_path(cr);
    // The radius is half the marker's width, centred in its box; a disc is filled and a circle
    // stroked one unit wide.
    cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
    if (marker.marker_type == litehtml::list_style_type_disc) {
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

void HTMLDocumentContainer::load_image(const char* src, const char* baseurl, bool) {
  if (!src || !*src) return;
  std::string url = resolve(src, baseurl ? baseurl : "");
  // Nothing is asked for a URL already held, already asked for, or refused by the policy.
  if (images_.count(url) || asked_.count(url) || !allows(url)) return;
  // Held plus still-wanted pictures reaching kMaxImages stops further asks.
  if (images_.size() + wantedImages_.size() >= kMaxImages) return;
  asked_.insert(url);
  wantedImages_.push_back(url);
}

// Resolves exactly as load_image does, so the key matches the stored one; a null or missing image
// answers nullptr.
const Image* HTMLDocumentContainer::imageFor(const char* src, const char* baseurl) const {
  if (!src || !*src) return nullptr;
  auto it = images_.find(resolve(src, baseurl ? baseurl : ""));
  if (it == images_.end() || !it->second || it->second->isMissing()) return nullptr;
  return it->second.get();
}

void HTMLDocumentContainer::get_image_size(const char* src, const char* baseurl,
                                           litehtml::size& sz) {
  const Image* image = imageFor(src, baseurl);
  // With no usable picture the size is 0 by 0; otherwise rounded to the nearest pixel, 10.5
  // becoming 11.
  sz.width = image ? static_cast<int>(std::lround(image->size().width)) : 0;
  sz.height = image ? static_cast<int>(std::lround(image->size().height)) : 0;
}

void HTMLDocumentContainer::draw_background(litehtml::uint_ptr hdc,
                                            const litehtml::background_paint& bg) {
  cairo_t* cr = cairoOf(hdc);
  cairo_save(cr);
  clipTo(hdc);
  const litehtml::position& box = bg.clip_box;
  cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  cairo_clip(cr);
  // The clip box narrows the clip further, and a fully transparent color paints nothing.
  if (bg.color.alpha > 0) {
    setColor(cr, bg.color);
    cairo_paint(cr);
  }
  const Image* image = imageFor(bg.image.c_str(), bg.baseurl.c_str());
  if (image && bg.image_size.width > 0 && bg.image_size.height > 0) {
    // litehtml hands the picture's place already worked out from the origin box.
    double x = bg.position_x;
    double y = bg.position_y;
    // The scale maps the surface onto image_size: a width of 200 for a picture of width 100 at
    // scale 2 gives sx = 1.
    double sx = bg.image_size.width / (image->size().width * image->scale());
    double sy = bg.image_size.height / (image->size().height * image->scale());
    cairo_translate(cr, x, y);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, image->surface(), 0, 0);
    if (bg.repeat == litehtml::background_repeat_no_repeat) {
      // Padded, so scaling does not blend the picture's edge with the transparency beyond it.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      // Drawn in pattern space, this rectangle covers the picture exactly once: 200 / 1 = 200 wide
      // in that example.
      cairo_rectangle(cr, 0, 0, bg.image_size.width / sx, bg.image_size.height / sy);
      cairo_fill(cr);
    } else {
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
      cairo_paint(cr);
    }
  }
  cairo_restore(cr);
}

void HTMLDocumentContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                                         const litehtml::position& p, bool) {
  cairo_t* cr = cairoOf(hdc);
  cairo_save(cr);
  clipTo(hdc);
  // Each side is filled as a solid rectangle of its own width, whatever its style other than none
  // or hidden; corners are covered by two sides.
  auto side = [cr](const litehtml::border& b, double x, double y, double w, double h) {
    if (b.width <= 0 || b.style == litehtml::border_style_none ||
        b.style == litehtml::border_style_hidden) {
      return;
    }
    setColor(cr, b.color);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  };
  side(borders.top, p.x, p.y, p.width, borders.top.width);
  side(borders.bottom, p.x, p.bottom() - borders.bottom.width, p.width, borders.bottom.width);
  side(borders.left, p.x, p.y, borders.left.width, p.height);
  side(borders.right, p.right() - borders.right.width, p.y, borders.right.width, p.height);
  cairo_restore(cr);
}

// Each byte goes to toupper or tolower on its own; for capitalize, a byte is raised only at the
// start or after a whitespace byte, so "hello world" becomes "Hello World".
void HTMLDocumentContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  bool start = true;
  for (char& c : text) {
    auto u = static_cast<unsigned char>(c);
    if (tt == litehtml::text_transform_uppercase ||
        (tt == litehtml::text_transform_capitalize && start)) {
      c = static_cast<char>(std::toupper(u));
    } else if (tt == litehtml::text_transform_lowercase) {
      c = static_cast<char>(std::tolower(u));
    }
    start = std::isspace(u) != 0;
  }
}

void HTMLDocumentContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url,
                                       litehtml::tstring& baseurl) {
  std::string absolute = resolve(url, baseurl);
  // litehtml parses an imported sheet as soon as it is answered, so the sheet that imports
  // this one is the base it names: the chain of imports is followed back from there.
  std::vector<std::string> chain = importChain(baseurl);
  // The imported sheet's own references and imports then resolve against its URL, and its chain is
  // found under that URL.
  baseurl = absolute;
  // Cleared first, so every early return below answers an empty sheet.
  text.clear();
  // a.css importing b.css importing a.css: b's chain is [a, b], which holds a, so the second a
  // answers empty.
  if (std::find(chain.begin(), chain.end(), absolute) != chain.end()) return;
  if (chain.size() >= kMaxImportDepth || imports_ >= kMaxImports) return;
  auto it = stylesheets_.find(absolute);
  if (it != stylesheets_.end()) {
    // Written as a subtraction so the sum cannot overflow; importedBytes_ never passes
    // kMaxImportedBytes, so it cannot wrap either.
    if (it->second.size() > kMaxImportedBytes - importedBytes_) return;
    importedBytes_ += it->second.size();
    ++imports_;
    chain.push_back(absolute);
    // Recorded so the sheets this one imports find their chain through their base URL.
    importChains_[absolute] = std::move(chain);
    text = it->second;
    return;
  }
  // Not held: asked for at most once, and only within the policy and the stylesheet limit.
  if (asked_.count(absolute) || !allows(absolute)) return;
  if (stylesheets_.size() + wantedSheets_.size() >= kMaxStylesheets) return;
  asked_.insert(absolute);
  wantedSheets_.push_back(absolute);
}

std::vector<std::string> HTMLDocumentContainer::importChain(const std::string& sheetURL) const {
  auto it = importChains_.find(sheetURL);
  // A copy, empty for a URL that is not a held imported sheet.
  return it == importChains_.end() ? std::vector<std::string>{} : it->second;
}

void HTMLDocumentContainer::set_clip(const litehtml::position& pos,
                                     const litehtml::border_radiuses&, bool, bool) {
  // Radii and validity flags are ignored; each clip is a plain rectangle on a stack.
  clips_.push_back(pos);
}

void HTMLDocumentContainer::del_clip() {
  // Pops the most recent clip; an extra call on an empty stack does nothing.
  if (!clips_.empty()) clips_.pop_back();
}

// Intersects every stacked rectangle in order; callers save cairo's state first so the clip ends
// with the draw call.
void HTMLDocumentContainer::clipTo(litehtml::uint_ptr hdc) const {
  cairo_t* cr = cairoOf(hdc);
  for (const auto& clip : clips_) {
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(cr);
  }
}

void HTMLDocumentContainer::get_client_rect(litehtml::position& client) const {
  // Zero by zero until setViewportSize is called.
  client = litehtml::position(0, 0, viewportWidth_, viewportHeight_);
}

void HTMLDocumentContainer::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  media.width = media.device_width = viewportWidth_;
  media.height = media.device_height = viewportHeight_;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  // Reports a screen of 8 bits per color channel at 96 dots per inch.
  media.resolution = 96;
}

void HTMLDocumentContainer::get_language(litehtml::tstring& language,
                                         litehtml::tstring& culture) const {
  language = "zh";
  culture = "CN";
}

void HTMLDocumentContainer::split_text(const char* text,
                                       const std::function<void(const char*)>& on_word,
                                       const std::function<void(const char*)>& on_space) {
  std::string word;
  auto flush = [&] {
    if (!word.empty()) on_word(word.c_str());
    word.clear();
  };
  // "ab 中文c" yields the word "ab", the space " ", the words "中" and "文", then the word "c".
  for (const char* p = text; *p;) {
    int length = sequenceLength(static_cast<unsigned char>(*p));
    for (int i = 1; i < length; ++i) {
      // A NUL inside the sequence shortens it so the walk stops at the text's end.
      if (!p[i]) length = i;  // a sequence cut short by the end of the text
    }
    std::string character(p, length);
    // Only single-byte whitespace is a space, and each one is reported separately.
    if (length == 1 && std::isspace(static_cast<unsigned char>(*p))) {
      flush();
      on_space(character.c_str());
    } else if (breaksAnywhere(codepoint(p, length))) {
      flush();
      on_word(character.c_str());
    } else {
      word += character;
    }
    p += length;
  }
  // The last word is reported only once the text ends.
  flush();
}

}  // namespace platform
