/*
 * Opens sized copies of the UI fonts and keeps the text objects and widths made with them. UiFonts
 * hands out one shared copy per base font and point size, remembered through weak pointers, so a
 * copy closes when its last holder lets go. TextCache groups two such copies into a font set per
 * size key, and drawing and measuring go through the current set, filling its maps on first use.
 * Destruction order matters throughout: text objects go before their font, and sized copies before
 * the base fonts.
 */
#include "player_ui/sdl/toolkit/text_cache.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vek::player_ui::sdl {

UiFonts::~UiFonts() {
  // Copies before their originals, the originals before the bytes they read.
  warmed_.clear();
  // Holds weak pointers only, so this closes nothing; the shares dropped above do.
  sized_.clear();
  if (normal != nullptr) TTF_CloseFont(normal);
  if (large != nullptr) TTF_CloseFont(large);
  SDL_free(data);
  // Last, because closing the fonts still needs the library.
  if (ttfHeld) TTF_Quit();
}

void UiFonts::warmUp(std::string_view characters, std::span<const int> sizeKeys, std::string_view largeCharacters) {
  const auto warm = [this](bool largeBase, float points, std::string_view text) {
    std::shared_ptr<TTF_Font> font = sized(largeBase, points);
    if (!font || text.empty()) return;
    // Measuring loads every glyph's outline and metrics and makes the
    // font's shaping plan; the images are what a text engine's atlas takes.
    int width = 0;
    TTF_GetStringSize(font.get(), text.data(), text.size(), &width, nullptr);
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const Uint32 character = SDL_StepUTF8(&next, &left);
      // A zero character inside the text ends the loop early.
      if (character == 0) break;
      TTF_ImageType type = TTF_IMAGE_INVALID;
      if (SDL_Surface* image = TTF_GetGlyphImage(font.get(), character, &type)) SDL_DestroySurface(image);
    }
    // The share kept here stops the weak entry in sized_ from expiring, so a later request for the
    // same size finds this warmed copy.
    warmed_.push_back(std::move(font));
  };
  // Sizes come from the same function the caches use because sized compares points exactly. Key 20
  // gives 16 points and key 30 gives 24.
  for (const int key : sizeKeys) warm(false, TextCache::pointsFor(16.0f, 1.0f, key), characters);
  warm(true, TextCache::pointsFor(40.0f, 1.0f, TextCache::baseSizeKey), largeCharacters);
}

std::shared_ptr<TTF_Font> UiFonts::sized(bool largeBase, float points) {
  // Expired entries go first, so that an entry found below can still be locked and a closed size
  // is opened anew.
  std::erase_if(sized_, [](const auto& entry) { return entry.second.expired(); });
  const auto key = std::make_pair(largeBase, points);
  if (auto found = sized_.find(key); found != sized_.end()) return found->second.lock();
  TTF_Font* const base = largeBase ? large : normal;
  if (base == nullptr) return nullptr;
  TTF_Font* const copy = TTF_CopyFont(base);
  if (copy == nullptr) return nullptr;
  TTF_SetFontSize(copy, points);
  std::shared_ptr<TTF_Font> made(copy, TtfFontDeleter{});
  // Stored as a weak pointer: the map itself never keeps a font open.
  sized_.emplace(key, made);
  return made;
}

std::size_t UiFonts::sizedCount() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(sized_, [](const auto& entry) { return !entry.second.expired(); }));
}

TextCache::TextCache(TTF_TextEngine* engine, std::shared_ptr<UiFonts> fonts)
    : engine_(engine), fonts_(std::move(fonts)) {
  current_ = fontForSize(sizeKey_);
}

TextCache::~TextCache() {
  // Text objects and font copies go before the engine, the engine before
  // this cache's share of the base fonts.
  clear();
  if (engine_ != nullptr) TTF_DestroyRendererTextEngine(engine_);
}

void TextCache::setPixelScale(float density) {
  // Rejects zero, negative and NaN densities, since measureText divides by the scale.
  if (density == pixelScale_ || !(density > 0)) return;
  pixelScale_ = density;
  // Sets are keyed by size alone, so without this fontForSize would return one made for the old
  // density.
  clear();
  current_ = fontForSize(sizeKey_);
}

void TextCache::setSizeKey(int key) {
  // After clear there is no current set, so the same key must still go through and remake it.
  if (key == sizeKey_ && current_ != nullptr) return;
  sizeKey_ = key;
  // current_ still names the set in use while the new one is asked for, so it
  // cannot be the one evicted.
  current_ = fontForSize(key);
}

void TextCache::closeSet(FontSet& set) {
  for (SizedFont* f : {&set.normal, &set.large}) {
    // Text objects refer to the font, so they go before the share that may close it.
    clearTexts(*f);
    f->font = nullptr;
    f->share.reset();
  }
}

// The pointer stays valid while other sets are added, because the map owns each set through its
// own allocation, but eviction or clear ends it.
FontSet* TextCache::fontForSize(int key) {
  if (auto found = fontSets_.find(key); found != fontSets_.end()) return found->second.get();

  if (fontSets_.size() >= maxFontSets && !creationOrder_.empty()) {
    // Oldest made first; use does not refresh age. The current set stays.
    for (auto it = creationOrder_.begin(); it != creationOrder_.end(); ++it) {
      auto set = fontSets_.find(*it);
      if (set == fontSets_.end() || set->second.get() == current_) continue;
      closeSet(*set->second);
      fontSets_.erase(set);
      // This invalidates the iterator, so the loop must stop right after.
      creationOrder_.erase(it);
      break;
    }
  }

  auto set = std::make_unique<FontSet>();
  set->normal.basePoints = 16.0f;
  set->large.basePoints = 40.0f;
  for (SizedFont* f : {&set->normal, &set->large}) {
    if (!fonts_) break;
    // A copy that cannot be made leaves a null font in a set that is stored all the same, so it is
    // not tried again until the set is dropped.
    f->share = fonts_->sized(f == &set->large, pointsFor(f->basePoints, pixelScale_, key));
    f->font = f->share.get();
  }
  FontSet* made = set.get();
  fontSets_.emplace(key, std::move(set));
  creationOrder_.push_back(key);
  return made;
}

TTF_Font* TextCache::currentFont(bool large) const {
  if (current_ == nullptr) return nullptr;
  return large ? current_->large.font : current_->normal.font;
}

void TextCache::drawText(std::string_view text, Color color, bool large, Point origin) {
  if (text.empty() || current_ == nullptr) return;
  SizedFont& f = large ? current_->large : current_->normal;
  auto found = f.texts.find(text);
  if (found == f.texts.end()) {
    // Must come before the insertion below, as it empties the whole map and the widths with it.
    if (f.texts.size() >= maxEntries) clearTexts(f);
    if (f.font == nullptr) return;
    TextObject made{TTF_CreateText(engine_, f.font, text.data(), text.size())};
    if (!made) return;
    found = f.texts.emplace(std::string(text), std::move(made)).first;
  }
  TTF_Text* object = found->second.get();
  // Colour is not part of the key; setting it on each draw lets one text object serve several
  // colours.
  TTF_SetTextColor(object, color.red(), color.green(), color.blue(), color.alpha());
  // Logical units become whole pixels: x 10.3 at scale 1.5 is 15.45, drawn at 15.
  TTF_DrawRendererText(object, std::round(origin.x * pixelScale_), std::round(origin.y * pixelScale_));
}

float TextCache::measureText(std::string_view text, bool large) {
  if (text.empty() || current_ == nullptr) return 0;
  SizedFont& f = large ? current_->large : current_->normal;
  if (auto found = f.widths.find(text); found != f.widths.end()) return found->second;
  int w = 0;
  if (f.font == nullptr || !TTF_GetStringSize(f.font, text.data(), text.size(), &w, nullptr)) w = 0;
  // Fonts are sized in pixels, so the width is brought back to logical units: 45 pixels at scale
  // 1.5 is 30. A failed measurement is stored as 0 like any other width.
  const float width = static_cast<float>(w) / pixelScale_;
  if (f.widths.size() < maxEntries) f.widths.emplace(std::string(text), width);
  return width;
}

void TextCache::clearTexts(SizedFont& font) {
  font.texts.clear();  // destroys every text object
  font.widths.clear();
}

void TextCache::clear() {
  for (auto& [key, set] : fontSets_) closeSet(*set);
  fontSets_.clear();
  creationOrder_.clear();
  // It pointed into the map just emptied; drawing and measuring do nothing until a set is selected
  // again.
  current_ = nullptr;
}

}  // namespace vek::player_ui::sdl
