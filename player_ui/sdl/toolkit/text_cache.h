// A window's fonts, text objects and text widths.
//
// Each window keeps one cache: the SDL3_ttf renderer text engine of its
// renderer, the UI font at its two base sizes (16 and 40 points; opened once
// for the whole program and shared by every window's cache), and for every
// text scale in use a font set (both fonts at that size) with the text
// objects and widths already made with it. A font at one point size is one
// copy for the whole program, shared by every cache that uses that size, so
// each glyph is loaded and rasterised once; each window's engine keeps its
// own atlas of the rasterised glyphs. A text that stays the
// same from frame to frame is shaped once and then only drawn. Callers speak in
// logical units; fonts are sized for the window's pixel density.
//
// Limits: at most 8 font sets (a ninth size evicts the oldest made other than
// the current one), at most 4096 text objects and 4096 widths per font and
// size (a full text map is emptied at once; a full width map stops storing).
//
// Threads: main thread only. Failures are not reported: text that cannot be
// made is left out and a width that cannot be measured is 0.
#pragma once

#include <SDL3_ttf/SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"

namespace vek::player_ui::sdl {

struct TextBytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

struct TtfTextDeleter {
  void operator()(TTF_Text* text) const noexcept { TTF_DestroyText(text); }
};
using TextObject = std::unique_ptr<TTF_Text, TtfTextDeleter>;

struct TtfFontDeleter {
  void operator()(TTF_Font* font) const noexcept { TTF_CloseFont(font); }
};

// One font at one size. Members are destroyed in reverse order: the text
// objects before this cache's share of their font.
struct SizedFont {
  std::shared_ptr<TTF_Font> share;  // keeps font open; null when the copy failed
  TTF_Font* font = nullptr;         // share's font, never changed once made
  float basePoints = 0;
  std::unordered_map<std::string, TextObject, TextBytesHash, std::equal_to<>> texts;
  std::unordered_map<std::string, float, TextBytesHash, std::equal_to<>> widths;
};

struct FontSet {
  SizedFont normal;
  SizedFont large;
};

// The UI font opened at its two base sizes, once for the program, and the
// sized copies made from them. The font file is read into memory once, so
// that laying out text loads its glyphs without a system call. Shared by the
// caches that use it, so it goes after the last copy (a copy reads its
// original's font data). It holds SDL3_ttf initialised for itself while it
// lives, so it may be opened before the rest of the user interface starts.
//
// Threads: opened and warmed up on any one thread, then handed over (with a
// happens-before, such as a future) to the main thread, which alone uses it
// from then on.
struct UiFonts {
  void* data = nullptr;        // the font file's bytes (SDL_LoadFile); owned
  TTF_Font* normal = nullptr;  // 16 points; owned
  TTF_Font* large = nullptr;   // 40 points; owned
  bool ttfHeld = false;        // this holds one TTF_Init
  UiFonts() = default;
  UiFonts(const UiFonts&) = delete;
  UiFonts& operator=(const UiFonts&) = delete;
  ~UiFonts();

  // The copy of one base font at a point size: the one already open while
  // some cache holds it, else a new one (null when it cannot be made). Its
  // size and style are never changed, since every holder draws with it.
  std::shared_ptr<TTF_Font> sized(bool largeBase, float points);
  // How many sized copies are open.
  std::size_t sizedCount() const;

  // Loads, shapes and rasterises the glyphs of the UTF-8 `characters` in the
  // normal font at the given size keys and of `largeCharacters` in the large
  // font at the base size key, in the copies a text cache uses at pixel density 1, and
  // keeps those copies open, so that the first frames find their glyphs made
  // instead of making them one window after another. Nothing else changes: a
  // cache at another density or size makes its own copies as before.
  void warmUp(std::string_view characters, std::span<const int> sizeKeys, std::string_view largeCharacters);

 private:
  std::map<std::pair<bool, float>, std::weak_ptr<TTF_Font>> sized_;
  std::vector<std::shared_ptr<TTF_Font>> warmed_;
};

class TextCache {
 public:
  static constexpr int baseSizeKey = 20;  // text scale 1, in twentieths
  // The point size of a font of base size `basePoints` at a pixel density
  // and size key.
  static float pointsFor(float basePoints, float pixelScale, int key) {
    return basePoints * pixelScale * (static_cast<float>(key) / 20.0f);
  }
  static constexpr std::size_t maxFontSets = 8;
  static constexpr std::size_t maxEntries = 4096;

  // Takes ownership of the engine and shares the base fonts; makes and
  // selects the font set of key 20 at pixel scale 1.
  TextCache(TTF_TextEngine* engine, std::shared_ptr<UiFonts> fonts);
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // The window's pixel density for this frame; a new positive value drops every
  // font set and remakes the current size at that density.
  void setPixelScale(float density);
  // Makes key the current size (its font set made when missing). Nothing when
  // it already is and a set is current.
  void setSizeKey(int key);
  // The font set of a size key, made when missing (which may evict one).
  FontSet* fontForSize(int key);

  void drawText(std::string_view text, Color color, bool large, Point origin);
  float measureText(std::string_view text, bool large);

  // Drops every font set (current becomes none).
  void clear();
  // Drops the text objects and widths of one font.
  static void clearTexts(SizedFont& font);

  float pixelScale() const { return pixelScale_; }
  int sizeKey() const { return sizeKey_; }
  FontSet* current() const { return current_; }
  // The font of the current set, or null.
  TTF_Font* currentFont(bool large) const;
  const std::vector<int>& creationOrder() const { return creationOrder_; }
  std::size_t fontSetCount() const { return fontSets_.size(); }
  bool hasFontSet(int key) const { return fontSets_.contains(key); }
  const std::shared_ptr<UiFonts>& baseFonts() const { return fonts_; }

 private:
  void closeSet(FontSet& set);

  TTF_TextEngine* engine_;
  std::shared_ptr<UiFonts> fonts_;
  float pixelScale_ = 1.0f;
  int sizeKey_ = baseSizeKey;
  std::map<int, std::unique_ptr<FontSet>> fontSets_;
  std::vector<int> creationOrder_;
  FontSet* current_ = nullptr;
};

}  // namespace vek::player_ui::sdl
