// The drawing interface every widget, view and dialog draws through, and the
// value types of the user interface's geometry and colours.
//
// Nothing here includes SDL: views and their tests draw through `Canvas` alone
// (the SDL implementation is `SdlCanvas`). All coordinates are logical units;
// an implementation turns them into pixels with the window's pixel density.
// Text is UTF-8 passed as a string view (not NUL-terminated) and is laid out as
// it comes, without wrapping.
//
// Threads: a canvas is used on the main thread only, between one window's clear
// and present.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "player_ui/sdl/toolkit/logo_kind.h"

namespace vek::player_ui::sdl {

// Four 8-bit channels: red in the lowest byte, then green, blue and alpha in
// the highest, so a literal reads 0xAABBGGRR.
struct Color {
  std::uint32_t value = 0;

  constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(value & 0xFFu); }
  constexpr std::uint8_t green() const { return static_cast<std::uint8_t>((value >> 8) & 0xFFu); }
  constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>((value >> 16) & 0xFFu); }
  constexpr std::uint8_t alpha() const { return static_cast<std::uint8_t>(value >> 24); }

  friend constexpr bool operator==(Color, Color) = default;
};

constexpr Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return Color{static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
               (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24)};
}

struct Point {
  float x = 0;
  float y = 0;

  friend constexpr bool operator==(Point, Point) = default;
};

// x, y is the top-left corner. The left and top edges are inside, the right and
// bottom edges outside; a rectangle without positive width and height holds no
// point.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  constexpr bool contains(Point p) const {
    return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h;
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void fillRect(const Rect& rect, Color color) = 0;
  virtual void fillTriangle(Color color, Point a, Point b, Point c) = 0;
  // A rounded rectangle with a vertical gradient from top to bottom; nothing
  // when it has no positive width and height. The radius is limited to half
  // the shorter side; a negative radius gives square corners.
  virtual void fillRoundedRect(const Rect& rect, Color top, Color bottom, float radius) = 0;
  // As fillRoundedRect, for a caller that fills the rounded rectangle `hole`
  // (of holeRadius, opaque) right after, over it: the pixels the hole will
  // cover may be left out. By default the whole rectangle is filled.
  virtual void fillRoundedRectAround(const Rect& rect, Color top, Color bottom, float radius, const Rect& /*hole*/,
                                     float /*holeRadius*/) {
    fillRoundedRect(rect, top, bottom, radius);
  }

  // The normal font (16 points times the text scale); the point is the text's
  // top-left corner.
  virtual void drawText(std::string_view text, Color color, Point origin) = 0;
  // As drawText, cut with a trailing "…" so that it fits maxWidth (half a pixel
  // of tolerance); whole characters only. Nothing when not even "…" fits.
  virtual void drawTextFitted(std::string_view text, Color color, Point origin, float maxWidth) = 0;
  virtual float lineHeight() = 0;
  virtual float textWidth(std::string_view text) = 0;

  // The large font (40 points times the text scale).
  virtual void drawLargeText(std::string_view text, Color color, Point origin) = 0;
  virtual float largeLineHeight() = 0;
  virtual float largeTextWidth(std::string_view text) = 0;

  // Every text operation after this uses fonts of that scale (1 = the base
  // sizes). Scales are kept in twentieths, the smallest being 0.25.
  virtual void setTextScale(float scale) = 0;

  // A built-in logo fitted and centred into the rectangle; alpha 0..255.
  virtual void drawLogo(LogoKind kind, const Rect& rect, std::uint8_t alpha) = 0;

  // Later drawing is clipped to the rectangle (widened to whole pixels); no
  // rectangle removes the clip.
  virtual void setClip(std::optional<Rect> clip) = 0;
};

}  // namespace vek::player_ui::sdl
